#include "common/syslog/stream_framer.h"

#include <cstdint>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr std::size_t kMax = StreamFramer::kMessageMax;

struct Out {
  std::string data;
  bool cut = false;
  bool unfinished = false;
  bool operator==(const Out&) const = default;
};

void PrintTo(const Out& out, std::ostream* os) {
  *os << out.data.size() << " bytes" << (out.cut ? " (cut)" : "") << (out.unfinished ? " (unfinished)" : "") << ": \""
      << out.data.substr(0, 40) << "\"";
}

std::string Counted(const std::string& message) { return std::to_string(message.size()) + " " + message; }
std::string Nul() { return std::string(1, '\0'); }

// Feeds `stream` in pieces of the sizes `nextPiece` gives, then ends it.
template <typename NextPiece>
std::vector<Out> Frame(StreamFramer& framer, const std::string& stream, NextPiece nextPiece, StreamFramer::End end) {
  std::vector<Out> out;
  const StreamFramer::Sink sink = [&](const StreamFramer::Message& m) {
    out.push_back({std::string(m.data.begin(), m.data.end()), m.cut, m.unfinished});
  };
  const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(stream.data()), stream.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = std::min(nextPiece(), bytes.size() - at);
    framer.Feed(bytes.subspan(at, n), sink);
    EXPECT_LE(framer.Held(), kMax + StreamFramer::kCountDigitsMax);
    at += n;
  }
  framer.Finish(sink, end);
  EXPECT_EQ(framer.Held(), 0u);
  return out;
}

struct StreamCase {
  const char* name;
  std::string stream;
  std::vector<Out> messages;
  std::uint64_t counted;  // messages that came with a count
  StreamFramer::End end = StreamFramer::End::Closed;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamFraming : public ::testing::TestWithParam<StreamCase> {};

// However the stream is cut into pieces, the same messages come out, and
// the counters agree with them.
TEST_P(StreamFraming, SameMessagesInAnyPieces) {
  const StreamCase& c = GetParam();
  std::uint64_t cuts = 0;
  for (const Out& m : c.messages) cuts += m.cut ? 1 : 0;

  std::mt19937 random(20261216);
  const auto whole = [&] { return c.stream.size(); };
  const auto byByte = [] { return std::size_t{1}; };
  const auto randomly = [&] {
    return static_cast<std::size_t>(random() % 4 == 0 ? 1 + random() % 16 : 1 + random() % 3000);
  };
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way == 0 ? "whole" : way == 1 ? "byte by byte" : "random pieces");
    StreamFramer framer;
    const std::vector<Out> got = way == 0   ? Frame(framer, c.stream, whole, c.end)
                                 : way == 1 ? Frame(framer, c.stream, byByte, c.end)
                                            : Frame(framer, c.stream, randomly, c.end);
    EXPECT_EQ(got, c.messages);
    EXPECT_EQ(framer.counted(), c.counted);
    EXPECT_EQ(framer.cut(), cuts);
  }
}

const std::string kHeader = "<34>1 2026-12-16T16:00:00.000Z host app 4711 ID47 - ";

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamFraming,
    ::testing::Values(
        StreamCase{"LongMessagesSplitAcrossPieces",
                   Counted(kHeader + std::string(5000, 'a')) + kHeader + std::string(6000, 'b') + "\n",
                   {{kHeader + std::string(5000, 'a')}, {kHeader + std::string(6000, 'b')}},
                   1},
        StreamCase{"SeveralInOnePiece", "one\ntwo\nthree\n", {{"one"}, {"two"}, {"three"}}, 0},
        StreamCase{"MixedFramings",
                   Counted("hello\n") + "plain\n" + Counted("x") + "nul" + Nul() + Counted("1 y"),
                   {{"hello\n"}, {"plain"}, {"x"}, {"nul"}, {"1 y"}},
                   3},
        // A count shorter than the message: the rest of it is a message of
        // its own, up to its trailer.
        StreamCase{"CountTooShort", "3 hello\n4 next", {{"hel"}, {"lo"}, {"next"}}, 2},
        // A count longer than the message: it takes the start of the next
        // frame, and what is left of that one ends with its trailer.
        StreamCase{"CountTooLong", "10 hello\n6 world\n", {{"hello\n6 wo"}, {"rld"}}, 1},
        StreamCase{"CountPastMax",
                   "9000 " + std::string(9000, 'c') + Counted("next"),
                   {{std::string(kMax, 'c'), true}, {"next"}},
                   2},
        StreamCase{"CountOfMax", Counted(std::string(kMax, 'd')) + "z\n", {{std::string(kMax, 'd')}, {"z"}}, 1},
        StreamCase{
            "TrailerPastMax", std::string(9000, 'e') + "\nnext\n", {{std::string(kMax, 'e'), true}, {"next"}}, 0},
        // At kMessageMax the trailer decides: right after, it is no cut
        // (a CR before an LF is the trailer's); one more byte is.
        StreamCase{"TrailerAtMax",
                   std::string(kMax, 'f') + "\n" + std::string(kMax, 'g') + "\r\n" + std::string(kMax - 1, 'h') +
                       "\r\n" + std::string(kMax, 'i') + "\r" + Nul() + std::string(kMax, 'j') + "\rk\n" +
                       std::string(kMax, 'l') + "\r\r\nm\n",
                   {{std::string(kMax, 'f')},
                    {std::string(kMax, 'g')},
                    {std::string(kMax - 1, 'h')},
                    {std::string(kMax, 'i'), true},
                    {std::string(kMax, 'j'), true},
                    {std::string(kMax, 'l'), true},
                    {"m"}},
                   0},
        // The sender's close ends a line as its trailer would; a count
        // promised more, and any other end leaves the message unfinished.
        StreamCase{"ClosedMidMessage", "whole\nhalf a mess", {{"whole"}, {"half a mess"}}, 0},
        StreamCase{"ClosedMidCountedMessage", "10 hello", {{"hello", true, true}}, 1},
        StreamCase{"ClosedPastMax", std::string(kMax, 'n') + "\r", {{std::string(kMax, 'n'), true}}, 0},
        StreamCase{"ClosedInCount", "ok\n12", {{"ok"}, {"12"}}, 0},
        StreamCase{"BrokenMidMessage",
                   "whole\nhalf a mess",
                   {{"whole"}, {"half a mess", true, true}},
                   0,
                   StreamFramer::End::Broken},
        StreamCase{"BrokenMidCountedMessage", "10 hello", {{"hello", true, true}}, 1, StreamFramer::End::Broken},
        StreamCase{"BrokenInCount", "ok\n12", {{"ok"}, {"12", true, true}}, 0, StreamFramer::End::Broken},
        StreamCase{"BrokenBetweenMessages", "ok\n3 abc", {{"ok"}, {"abc"}}, 1, StreamFramer::End::Broken},
        StreamCase{"NonDigitInCount", "12ab\n12\n7" + Nul(), {{"12ab"}, {"12"}, {"7"}}, 0},
        StreamCase{"LeadingZero", "0 x\n012 abc\n", {{"0 x"}, {"012 abc"}}, 0},
        StreamCase{"TenDigitsNoCount", "1234567890 abc\n", {{"1234567890 abc"}}, 0},
        StreamCase{"NineDigitsCount", "999999999 abc", {{"abc", true, true}}, 1},
        StreamCase{"OnlyTrailers", std::string(100, '\0') + "\n\r\n\n" + Nul(), {}, 0},
        StreamCase{"CrLf", "a\r\nb\r\n\r\n", {{"a"}, {"b"}}, 0},
        StreamCase{"LoneCrKept", "a\rb\n\rc\nd\r" + Nul() + "e\r\r\n", {{"a\rb"}, {"\rc"}, {"d\r"}, {"e\r"}}, 0},
        StreamCase{
            "LfAndNulMixed", "a" + Nul() + "b\nc" + Nul() + "\n" + Nul() + "d\n", {{"a"}, {"b"}, {"c"}, {"d"}}, 0}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// Bytes that make only empty messages are no sign of life; any byte of a
// message is, and so is a message that is made of CRs, LFs and NULs alone.
TEST(StreamFramer, OnlyEmptyMessagesAreNoActivity) {
  const struct {
    std::string piece;
    bool activity;
  } pieces[] = {{"\n", false}, {"\r\n", false},  {Nul() + Nul(), false}, {"\r", false},       {"\n", false},
                {"<", true},   {"13>x\n", true}, {"5 ", true},           {"\n\r\n\r", false}, {"\n", true}};
  StreamFramer framer;
  const StreamFramer::Sink sink = [](const StreamFramer::Message&) {};
  for (const auto& [piece, activity] : pieces) {
    EXPECT_EQ(framer.Feed({reinterpret_cast<const unsigned char*>(piece.data()), piece.size()}, sink), activity)
        << "after " << framer.Held() << " held bytes";
  }
}

// A message that lies whole in what is fed goes to the sink from there, not
// through a copy; only one split between pieces is held.
TEST(StreamFramer, WholeMessagesAreNotCopied) {
  const std::string stream = Counted("counted") + "trailer\nsplit";
  const auto* begin = reinterpret_cast<const unsigned char*>(stream.data());
  const auto* end = begin + stream.size();
  StreamFramer framer;
  std::vector<bool> inFed;
  const StreamFramer::Sink sink = [&](const StreamFramer::Message& m) {
    inFed.push_back(m.data.data() >= begin && m.data.data() + m.data.size() <= end);
  };
  framer.Feed({begin, end}, sink);
  EXPECT_EQ(inFed, (std::vector<bool>{true, true}));
  EXPECT_EQ(framer.Held(), 5u);
  const std::string rest = "\n";
  framer.Feed({reinterpret_cast<const unsigned char*>(rest.data()), rest.size()}, sink);
  EXPECT_EQ(inFed, (std::vector<bool>{true, true, false}));
}

}  // namespace
