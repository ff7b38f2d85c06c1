// The main window's status bar and tray with the real veltrad_rp beside this
// test program (copied there by the build): what it says while listening,
// when the port is taken, after a port change in Setup, while the log folder
// cannot be written, after the kernel dropped datagrams, the TCP listener's
// own field, forwarding's field, and the tray's Quit.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSize>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QTimer>
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include "file_text.h"
#include "form_surroundings.h"
#include "platform/unique_fd.h"
#include "pump_until.h"
#include "receiver_test_support.h"
#include "server/forms/main_form.h"
#include "server/forms/setup_form.h"
#include "server/forms/status_field.h"
#include "server/logfiles/log_files.h"
#include "server/view/statistics.h"
#include "server/view/status_text.h"
#include "temp_dir.h"

using namespace server;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

// The veltrad_rp that this test's server started: a child of this process
// running the copy beside this test program. 0 when there is none.
pid_t OurReceiver() {
  const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "veltrad_rp";
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec) != program) continue;
    // "pid (comm) state ppid ...": the command may hold spaces, the rest not.
    std::ifstream stat(entry.path() / "stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state = 0;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == getpid()) return static_cast<pid_t>(std::stoi(name));
  }
  return 0;
}

// The state letter of /proc/<pid>/stat: 'T' once a SIGSTOP took hold.
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '\0' : line[close + 2];
}

// Sends SIGCONT on every way out of the test, so that no stopped process
// outlives it (or holds up the server's close).
class StoppedProcess {
 public:
  explicit StoppedProcess(pid_t pid) : pid_(pid) { stopped_ = kill(pid_, SIGSTOP) == 0; }
  ~StoppedProcess() { Continue(); }
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;
  bool stopped() const { return stopped_; }
  void Continue() {
    if (stopped_) {
      EXPECT_EQ(kill(pid_, SIGCONT), 0) << std::strerror(errno);
    }
    stopped_ = false;
  }

 private:
  pid_t pid_;
  bool stopped_ = false;
};

// The kernel's view of the UDP socket bound to `port` (/proc/net/udp, or
// /proc/net/udp6 for the receiver's dual-stack socket): the bytes waiting in
// it and the datagrams it dropped for want of buffer.
struct UdpQueue {
  bool found = false;
  std::uint64_t queued = 0;
  std::uint64_t drops = 0;
};

UdpQueue UdpQueueOf(std::uint16_t port) {
  for (const char* path : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream table(path);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      // sl local remote st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode, ref, pointer;
      std::uint64_t drops = 0;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode >>
            ref >> pointer >> drops)) {
        continue;
      }
      if (std::stoul(local.substr(local.find(':') + 1), nullptr, 16) != port) continue;
      return {true, std::stoull(queues.substr(queues.find(':') + 1), nullptr, 16), drops};
    }
  }
  return {};
}

// A TCP socket on loopback's side of this test: a listener bound to every
// address on a port of the kernel's choice (it holds the port), or a client
// connected to 127.0.0.1.
class TcpSocket {
 public:
  static TcpSocket Listener() {
    TcpSocket s;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    socklen_t size = sizeof any;
    if (bind(s.fd_.get(), reinterpret_cast<sockaddr*>(&any), size) != 0 || listen(s.fd_.get(), 4) != 0 ||
        getsockname(s.fd_.get(), reinterpret_cast<sockaddr*>(&any), &size) != 0) {
      ADD_FAILURE() << "TCP listener: " << std::strerror(errno);
    }
    s.port_ = ntohs(any.sin_port);
    return s;
  }
  static TcpSocket ConnectedTo(std::uint16_t port) {
    TcpSocket s;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s.fd_.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ADD_FAILURE() << "TCP connect to " << port << ": " << std::strerror(errno);
    }
    return s;
  }
  std::uint16_t port() const { return port_; }

 private:
  TcpSocket() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  platform::UniqueFd fd_;
  std::uint16_t port_ = 0;
};

// A TCP port that was free a moment ago.
std::uint16_t FreeTcpPort() { return TcpSocket::Listener().port(); }

class ServerStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { surroundings_.emplace(tmp_.path(), boxes_); }
  void TearDown() override {
    if (form_) {
      form_->Quit1->trigger();  // the receiver is told to close
      form_.reset();
    }
    surroundings_.reset();
  }

  // `stateFolder`: the program's state folder (the overflow spool's place);
  // none by default.
  Tveltrad_form& Start(std::uint16_t port, const std::string& more = "", const std::string& stateFolder = "") {
    std::ofstream(ini_, std::ios::binary)
        << "[Setup]\r\nPortNumber=" << port << "\r\nLogSaveFolder=" << logFolder_ << "\r\n"
        << more;
    form_ = std::make_unique<Tveltrad_form>(ini_, tmp_.path().string(), stateFolder);
    form_->CreateOtherForms();
    QObject::connect(form_.get(), &Tveltrad_form::closed, [this] { closed_ = true; });
    return *form_;
  }

  // The field's full text, whichever form the bar has room for.
  QString Field(const char* name) const {
    return form_->findChild<StatusField*>(QString::fromLatin1(name))->FullText();
  }
  std::string Tip(const char* name) const {
    return form_->findChild<QLabel*>(QString::fromLatin1(name))->toolTip().toStdString();
  }
  bool Shows(const char* name, const QString& text, std::chrono::milliseconds timeout = 10s) {
    return PumpUntil([&] { return Field(name) == text; }, timeout);
  }

  TempDir tmp_;
  std::string ini_ = tmp_.file("veltrad.ini");
  std::string logFolder_ = tmp_.path().string();
  std::vector<std::string> boxes_;
  std::optional<FormSurroundings> surroundings_;
  std::unique_ptr<Tveltrad_form> form_;
  bool closed_ = false;
};

// Listening, lines counted, then a new port in Setup: the receiver moves at
// once, datagrams to the new port arrive, and the status says so.
TEST_F(ServerStatusTest, ListensCountsAndMovesToANewPortAtOnce) {
  const std::uint16_t first = receiver_test::FreeUdpPort();
  Tveltrad_form& form = Start(first);
  ASSERT_TRUE(Shows("StatusReceiving", QString("Listening on UDP port %1").arg(first)))
      << Field("StatusReceiving").toStdString();
  receiver_test::UdpSocket sender;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(sender.SendTo(first, "<134>line " + std::to_string(i)));
  ASSERT_TRUE(PumpUntil([&] { return Field("StatusCounts").startsWith(QStringLiteral("5 lines, ")); }, 10s))
      << Field("StatusCounts").toStdString();
  EXPECT_EQ(Field("StatusLog").toStdString(), form.Engine().Log().LogFileName());
  EXPECT_TRUE(form.TrayIcon()->toolTip().startsWith(QString("veltrad: Listening on UDP port %1 | 5 lines").arg(first)))
      << form.TrayIcon()->toolTip().toStdString();

  const std::uint16_t second = receiver_test::FreeUdpPort();
  QTimer::singleShot(0, [&] {
    form.SetupForm1->SpinEdit1->setValue(second);
    form.SetupForm1->Button2->click();
  });
  form.Setup2->trigger();
  ASSERT_TRUE(Shows("StatusReceiving", QString("Listening on UDP port %1").arg(second)))
      << Field("StatusReceiving").toStdString();
  ASSERT_TRUE(sender.SendTo(second, "<13>on the new port"));
  // The counts go on from those of the receiver before.
  ASSERT_TRUE(PumpUntil([&] { return Field("StatusCounts").startsWith(QStringLiteral("6 lines, ")); }, 10s))
      << Field("StatusCounts").toStdString();
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();

  // The same port again changes nothing.
  QTimer::singleShot(0, [&] { form.SetupForm1->Button2->click(); });
  form.Setup2->trigger();
  EXPECT_EQ(Field("StatusCounts").left(8), QStringLiteral("6 lines,"));
}

// The statistics count every line the real receiver stored, however few of
// them the view shows: their total agrees with the receiver's own count.
TEST_F(ServerStatusTest, TheStatisticsCountEveryLineTheReceiverReceived) {
  const std::uint16_t port = receiver_test::FreeUdpPort();
  Tveltrad_form& form = Start(port);
  ASSERT_TRUE(Shows("StatusReceiving", QString("Listening on UDP port %1").arg(port)))
      << Field("StatusReceiving").toStdString();
  auto received = [&] { return form.Core().Status().earlier.received + form.Core().Status().counters.received; };
  receiver_test::UdpSocket sender;
  constexpr unsigned kBurst = 400;
  constexpr unsigned kBursts = 8;
  for (unsigned burst = 0; burst < kBursts; ++burst) {
    for (unsigned i = 0; i < kBurst; ++i) {
      ASSERT_TRUE(sender.SendTo(port, "<" + std::to_string(8 + i % 8) + ">Jan  2 17:00:00 host" +
                                          std::to_string(i % 3) + " app: line " + std::to_string(i)));
    }
    // Each burst in before the next, so that the socket's buffer drops none.
    ASSERT_TRUE(PumpUntil([&] { return received() == (burst + 1) * kBurst; }, 20s)) << received();
  }
  const Statistics& stats = form.Engine().Tally().Stats();
  ASSERT_TRUE(PumpUntil([&] { return stats.Lines() == received(); }, 10s)) << stats.Lines() << " of " << received();
  EXPECT_EQ(stats.Lines(), std::uint64_t{kBurst} * kBursts);
  EXPECT_EQ(stats.SeverityCounts()[3], std::uint64_t{kBurst} * kBursts / 8);
  EXPECT_EQ(stats.Hosts(form.Engine().Tally().Now()).size(), 3u);
}

// A receiver that ends is started again: the status keeps counting from the
// lines before, and its tooltip says how long it was not listening.
TEST_F(ServerStatusTest, AReceiverStartedAgainKeepsTheCountsAndTheTimeItWasDownIsShown) {
  const std::uint16_t port = receiver_test::FreeUdpPort();
  Start(port);
  const QString listening = QString("Listening on UDP port %1").arg(port);
  ASSERT_TRUE(Shows("StatusReceiving", listening)) << Field("StatusReceiving").toStdString();
  EXPECT_EQ(Tip("StatusReceiving").find("Not listening for"), std::string::npos) << Tip("StatusReceiving");
  receiver_test::UdpSocket sender;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender.SendTo(port, "<134>before " + std::to_string(i)));
  ASSERT_TRUE(PumpUntil([&] { return Field("StatusCounts").startsWith(QStringLiteral("3 lines, ")); }, 10s))
      << Field("StatusCounts").toStdString();

  const pid_t receiver = OurReceiver();
  ASSERT_NE(receiver, 0);
  ASSERT_EQ(kill(receiver, SIGKILL), 0) << std::strerror(errno);
  ASSERT_TRUE(PumpUntil([&] { return Field("StatusReceiving").startsWith(QStringLiteral("Not listening")); }, 10s));
  EXPECT_TRUE(Field("StatusCounts").startsWith(QStringLiteral("3 lines, "))) << Field("StatusCounts").toStdString();
  ASSERT_TRUE(Shows("StatusReceiving", listening, 30s)) << Field("StatusReceiving").toStdString();
  ASSERT_TRUE(sender.SendTo(port, "<134>after"));
  ASSERT_TRUE(PumpUntil([&] { return Field("StatusCounts").startsWith(QStringLiteral("4 lines, ")); }, 10s))
      << Field("StatusCounts").toStdString();
  const std::string tip = Tip("StatusReceiving");
  EXPECT_NE(tip.find("\nNot listening for "), std::string::npos) << tip;
  EXPECT_NE(tip.find(" s in all, last at "), std::string::npos) << tip;
}

// A receiver that a killed veltrad left running, taken over at the start,
// is shown as this server's own: listening, and with its counts, those of
// the lines it received before the takeover among them.
TEST_F(ServerStatusTest, AReceiverTakenOverFromAKilledServerIsShownWithItsCounts) {
  const std::uint16_t port = receiver_test::FreeUdpPort();
  // The killed server: the real programs, run from a folder of their own
  // with the settings this test's server has (the same runtime folder).
  const fs::path bin = tmp_.path() / "bin";
  fs::create_directories(bin);
  fs::copy_file(VELTRAD_PATH, bin / "veltrad");
  fs::copy_file(VELTRAD_RP_PATH, bin / "veltrad_rp");
  std::ofstream(bin / "veltrad.ini", std::ios::binary)
      << "[Setup]\r\nPortNumber=" << port << "\r\nLogSaveFolder=" << logFolder_ << "\r\n";
  QProcess killed;
  killed.setWorkingDirectory(QString::fromStdString(bin.string()));
  killed.setStandardErrorFile(QString::fromStdString(tmp_.file("killed.stderr")));
  killed.start(QString::fromStdString((bin / "veltrad").string()), {});
  ASSERT_TRUE(killed.waitForStarted());
  receiver_test::UdpSocket sender;
  ASSERT_TRUE(PumpUntil([&] { return UdpQueueOf(port).found; }, 20s));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender.SendTo(port, "<134>before " + std::to_string(i)));
  ASSERT_TRUE(PumpUntil([&] { return UdpQueueOf(port).found && UdpQueueOf(port).queued == 0; }, 10s));
  ASSERT_EQ(kill(static_cast<pid_t>(killed.processId()), SIGKILL), 0);
  ASSERT_TRUE(killed.waitForFinished());

  // The state folder of the same user: the killed server's, beside its ini.
  Start(port, "", bin.string());
  ASSERT_TRUE(Shows("StatusReceiving", QString("Listening on UDP port %1").arg(port)))
      << Field("StatusReceiving").toStdString();
  ASSERT_TRUE(PumpUntil([&] { return Field("StatusCounts").startsWith(QStringLiteral("3 lines, ")); }, 10s))
      << Field("StatusCounts").toStdString();
  EXPECT_EQ(OurReceiver(), 0) << "the receiver is the one taken over, not a child of this server";
  ASSERT_TRUE(sender.SendTo(port, "<134>after"));
  ASSERT_TRUE(PumpUntil([&] { return Field("StatusCounts").startsWith(QStringLiteral("4 lines, ")); }, 10s))
      << Field("StatusCounts").toStdString();
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// Told once as a trouble (here the tray's balloon: no notification service),
// however often the receiver is started again and fails the same way.
TEST_F(ServerStatusTest, ATakenPortIsShownWithItsReason) {
  // This process's stderr, and the receiver's, into a file while it is read.
  const std::string said = tmp_.file("stderr.txt");
  std::fflush(stderr);
  const platform::UniqueFd saved(dup(STDERR_FILENO));
  {
    const platform::UniqueFd file(open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(file.valid() && saved.valid() && dup2(file.get(), STDERR_FILENO) == STDERR_FILENO);
  }
  struct Restore {
    int fd;
    ~Restore() { dup2(fd, STDERR_FILENO); }
  } restore{saved.get()};
  std::vector<std::string> balloons;
  TrayBalloon() = [&](QSystemTrayIcon&, const QString&, const QString& text, QSystemTrayIcon::MessageIcon) {
    balloons.push_back(text.toStdString());
  };

  receiver_test::UdpSocket holder;  // holds the port for the whole test
  Start(holder.port(), "StayInTrayAtRun=1\r\n");
  ASSERT_TRUE(Shows("StatusReceiving", QStringLiteral("Not listening: port taken")))
      << Field("StatusReceiving").toStdString();
  const QString tip = form_->findChild<QLabel*>(QStringLiteral("StatusReceiving"))->toolTip();
  EXPECT_TRUE(tip.startsWith(QString("Cannot listen on UDP port %1").arg(holder.port()))) << tip.toStdString();

  ASSERT_TRUE(
      PumpUntil([&] { return ReadFile(said).find("veltrad_rp ended again (2nd time") != std::string::npos; }, 20s))
      << ReadFile(said);
  const std::string told =
      "not receiving: Cannot listen on UDP port " + std::to_string(holder.port()) + ": (98)Address already in use";
  EXPECT_EQ(balloons, std::vector<std::string>{told});
}

// The log folder cannot be made, a file standing in its place: the flush
// fails and the status says so, with every received byte kept; once the file
// is gone the lines are written and the status names the day's file again.
TEST_F(ServerStatusTest, ALogFolderThatCannotBeWrittenIsShownUntilItIsFreed) {
  logFolder_ = tmp_.file("logs");
  std::ofstream(logFolder_, std::ios::binary) << "";
  const std::uint16_t port = receiver_test::FreeUdpPort();
  Tveltrad_form& form = Start(port);
  ASSERT_TRUE(Shows("StatusReceiving", QString("Listening on UDP port %1").arg(port)))
      << Field("StatusReceiving").toStdString();

  // Past the early flush's threshold, so that the server writes at once
  // rather than at the next minute.
  const std::string payload = "<134>" + std::string(4000, 'x');
  const std::size_t lineBytes =
      std::string("2026-12-15 10:00:00.000 127.0.0.1(").size() + std::to_string(port).size() + 2 + payload.size() + 2;
  receiver_test::UdpSocket sender;
  std::size_t bytes = 0;
  while (bytes <= static_cast<std::size_t>(LogFiles::kEarlyFlush)) {
    ASSERT_TRUE(sender.SendTo(port, payload));
    bytes += lineBytes;
  }
  ASSERT_TRUE(Shows("StatusLog", QStringLiteral("Log: cannot write"))) << Field("StatusLog").toStdString();
  const std::string failing = "Cannot write: The log files cannot be written to " + logFolder_ + ": " +
                              std::strerror(ENOTDIR) + "\n" + Grouped(bytes) +
                              " bytes are kept in the receive ring until they can be written.";
  EXPECT_TRUE(PumpUntil([&] { return Tip("StatusLog") == failing; }, 10s)) << Tip("StatusLog");
  EXPECT_TRUE(form.TrayIcon()->toolTip().endsWith(QStringLiteral(" | Log: cannot write")))
      << form.TrayIcon()->toolTip().toStdString();

  fs::remove(logFolder_);
  const std::string day = form.Engine().Log().LogFileName();
  ASSERT_TRUE(Shows("StatusLog", QString::fromStdString(day))) << Field("StatusLog").toStdString();
  EXPECT_EQ(Tip("StatusLog"), "Lines are written to " + logFolder_ + "/" + day + ".");
  EXPECT_EQ(fs::file_size(logFolder_ + "/" + day), bytes);
}

// A burst into a stopped receiver overflows its socket buffer and the kernel
// drops the rest. It tells the receiver how many with the first datagram
// queued after the drops; the status then counts them as lost.
TEST_F(ServerStatusTest, DatagramsTheKernelDroppedAreCountedAsLost) {
  const std::uint16_t port = receiver_test::FreeUdpPort();
  Start(port);
  ASSERT_TRUE(Shows("StatusReceiving", QString("Listening on UDP port %1").arg(port)))
      << Field("StatusReceiving").toStdString();
  const pid_t receiver = OurReceiver();
  ASSERT_NE(receiver, 0) << "the veltrad_rp started by this test's server was not found";

  receiver_test::UdpSocket sender;
  std::uint64_t sent = 0;
  UdpQueue queue;
  {
    StoppedProcess stopped(receiver);
    ASSERT_TRUE(stopped.stopped()) << std::strerror(errno);
    ASSERT_TRUE(PumpUntil([&] { return ProcessState(receiver) == 'T'; }, 5s));
    // Small datagrams: each takes far more of the buffer than its bytes, so the
    // buffer is full with the fewest lines to write afterwards. The buffer the
    // receiver got (up to 128 MiB for a root receiver) decides how many; the
    // kernel's own drop count says when it is full.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (queue.drops == 0 && std::chrono::steady_clock::now() < deadline) {
      for (int i = 0; i < 1000; ++i) sent += sender.SendTo(port, "<134>burst") ? 1 : 0;
      queue = UdpQueueOf(port);
      ASSERT_TRUE(queue.found) << "no socket on UDP port " << port << " in /proc/net/udp or udp6";
    }
    if (queue.drops == 0) {
      GTEST_SKIP() << "the receiver's socket buffer took " << sent << " datagrams (" << queue.queued
                   << " bytes) in 10 s without a drop: too large to overflow here";
    }
  }
  const std::uint64_t read = sent - queue.drops;
  ASSERT_TRUE(PumpUntil(
      [&] { return Field("StatusCounts").startsWith(QString::fromStdString(Grouped(read) + " lines")); }, 60s))
      << Field("StatusCounts").toStdString() << ", " << read << " expected";
  ASSERT_TRUE(sender.SendTo(port, "<134>after the burst"));
  const std::string dropped = "Lost: " + Grouped(queue.drops) + " dropped by the kernel (socket buffer full)";
  ASSERT_TRUE(PumpUntil([&] { return Tip("StatusCounts").find(dropped) != std::string::npos; }, 10s))
      << Tip("StatusCounts") << "\n"
      << dropped << " expected";
  EXPECT_TRUE(Field("StatusCounts").startsWith(QString::fromStdString(Grouped(read + 1) + " lines, ")))
      << Field("StatusCounts").toStdString();
  EXPECT_TRUE(Field("StatusCounts").endsWith(QStringLiteral(" lost"))) << Field("StatusCounts").toStdString();
}

// Not a check of pixels: the window at its default size with lines received,
// for a person to see that the status bar reads well there.
TEST_F(ServerStatusTest, RendersTheStatusBarAtTheDefaultSizeForALook) {
  const std::uint16_t port = receiver_test::FreeUdpPort();
  Tveltrad_form& form = Start(port);
  form.show();
  EXPECT_EQ(form.size(), QSize(320, 240));
  ASSERT_TRUE(Shows("StatusReceiving", QString("Listening on UDP port %1").arg(port)))
      << Field("StatusReceiving").toStdString();
  receiver_test::UdpSocket sender;
  const char* payloads[] = {"<11>kernel: sda: I/O error, sector 1024", "<12>dhcpd: lease table 90% full",
                            "<134>router: link up on port 3", "<191>debug: poll took 3 ms"};
  for (const char* payload : payloads) ASSERT_TRUE(sender.SendTo(port, payload));
  ASSERT_TRUE(PumpUntil([&] { return Field("StatusCounts").startsWith(QStringLiteral("4 lines, ")); }, 10s))
      << Field("StatusCounts").toStdString();
  ASSERT_TRUE(PumpUntil([&] { return form.Memo1->document()->blockCount() > 4; }));
  // At this width each field shows its full text or its short form whole,
  // never a text cut off.
  QCoreApplication::processEvents();
  for (const char* name : {"StatusReceiving", "StatusCounts", "StatusLog"}) {
    const QString shown = form_->findChild<StatusField*>(QString::fromLatin1(name))->text();
    EXPECT_FALSE(shown.contains(QChar(0x2026))) << name << ": " << shown.toStdString();
    EXPECT_FALSE(shown.isEmpty()) << name;
  }

  std::filesystem::create_directories(SCREENSHOT_DIR);
  QCoreApplication::processEvents();
  const QPixmap picture = form.grab();
  ASSERT_FALSE(picture.isNull());
  EXPECT_TRUE(picture.save(QString::fromUtf8(SCREENSHOT_DIR "/veltrad_status_small.png")));
}

// The narrow default window with TCP, TLS and forwarding all on, forwarding
// connected and then waiting with messages queued: what a person sees there,
// and the same wide. The fields are filled from made-up counters, so the
// pictures need no TLS files and no collector.
TEST_F(ServerStatusTest, RendersTheStatusBarWithStreamsAndForwardingForALook) {
  const std::uint16_t port = receiver_test::FreeUdpPort();
  Tveltrad_form& form = Start(port);
  form.show();
  ASSERT_TRUE(Shows("StatusReceiving", QString("Listening on UDP port %1").arg(port)))
      << Field("StatusReceiving").toStdString();
  form.findChild<QTimer*>(QStringLiteral("StatusTimer"))->stop();
  ServerStatus status = form.Core().Status();
  status.counters.received = 123456;
  status.streamPorts = {.tcp = 514, .tls = 6514};
  status.tcp = {.port = 514, .open = 12, .messages = 99999};
  status.tls = {.port = 6514, .open = 3, .messages = 777};
  status.forwardTarget = {.host = "collector.example.org", .port = 6514, .transport = kForwardTls};
  // `whole`: the fields that show their full text or short form uncut.
  auto show = [&](ForwardCounters forward, const char* picture, std::initializer_list<const char*> whole) {
    status.forward = forward;
    const StatusText t =
        MakeStatusText({.status = status, .logFile = form.Engine().Log().LogFileName(), .logFolder = logFolder_});
    form.ShowStatus(t);
    QCoreApplication::processEvents();
    for (const char* name : whole) {
      const QString shown = form.findChild<StatusField*>(QString::fromLatin1(name))->text();
      EXPECT_FALSE(shown.contains(QChar(0x2026))) << name << ": " << shown.toStdString();
    }
    std::filesystem::create_directories(SCREENSHOT_DIR);
    EXPECT_TRUE(form.grab().save(QString::fromUtf8(SCREENSHOT_DIR "/") + QString::fromLatin1(picture))) << picture;
  };
  const std::uint64_t mib = 1 << 20;
  // At 320 pixels the short forms together are wider than the bar: the
  // counts give way, their tooltip says them.
  show({.state = static_cast<std::uint64_t>(ForwardState::Connected), .queueMax = 64 * mib, .sent = 120000},
       "veltrad_status_forward_small.png", {"StatusReceiving", "StatusTcp", "StatusTls", "StatusForward", "StatusLog"});
  const ForwardCounters waiting{.state = static_cast<std::uint64_t>(ForwardState::Waiting),
                                .error = ECONNREFUSED,
                                .queued = 12 * mib,
                                .queueMax = 64 * mib,
                                .sent = 120000,
                                .dropped = 0};
  show(waiting, "veltrad_status_forward_retry_small.png",
       {"StatusReceiving", "StatusTcp", "StatusTls", "StatusForward"});
  // A little wider, every field reads whole.
  const std::initializer_list<const char*> all = {"StatusReceiving", "StatusTcp",    "StatusTls",
                                                  "StatusForward",   "StatusCounts", "StatusLog"};
  form.resize(440, 240);
  show(waiting, "veltrad_status_forward_medium.png", all);
  form.resize(900, 240);
  show(waiting, "veltrad_status_forward_wide.png", all);
  EXPECT_EQ(Field("StatusCounts"), form.findChild<StatusField*>(QStringLiteral("StatusCounts"))->text())
      << "the full text where there is room";
}

// Forwarding over TCP to a collector on loopback (the kernel completes the
// connection while it waits to be accepted): its own field. Then TLS with a
// client key that others may read: the field says why, the user is told
// once although the receiver reports it every second, and UDP goes on.
TEST_F(ServerStatusTest, ForwardingShowsItsStateAndAFailureIsToldOnce) {
  const std::uint16_t udp = receiver_test::FreeUdpPort();
  const TcpSocket collector = TcpSocket::Listener();
  Tveltrad_form& form =
      Start(udp, "Forward=1\r\nForwardHost=127.0.0.1\r\nForwardPort=" + std::to_string(collector.port()) + "\r\n");
  const QString to = QString("Forwarding to 127.0.0.1:%1").arg(collector.port());
  ASSERT_TRUE(Shows("StatusForward", to + QStringLiteral(": connected, queue 0 %")))
      << Field("StatusForward").toStdString();
  EXPECT_TRUE(form.findChild<StatusField*>(QStringLiteral("StatusForward"))->isVisibleTo(&form));
  EXPECT_NE(form.TrayIcon()->toolTip().indexOf(to), -1) << form.TrayIcon()->toolTip().toStdString();

  const std::string cert = tmp_.file("client.pem");
  const std::string key = tmp_.file("client.key");
  std::ofstream(cert) << "not checked before the key's mode\n";
  std::ofstream(key) << "readable by others\n";
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  QTimer::singleShot(0, [&] {
    form.SetupForm1->ComboBox1->setCurrentIndex(kForwardTls);
    form.SetupForm1->SpinEdit4->setValue(collector.port());
    form.SetupForm1->Edit6->setText(QString::fromStdString(cert));
    form.SetupForm1->Edit7->setText(QString::fromStdString(key));
    form.SetupForm1->Button2->click();
  });
  form.Setup2->trigger();
  ASSERT_TRUE(Shows("StatusForward", to + QStringLiteral(": cannot forward: client key readable by others")))
      << Field("StatusForward").toStdString();
  EXPECT_EQ(Field("StatusReceiving"), QString("Listening on UDP port %1").arg(udp));
  // A few more of the receiver's reports: still the one box.
  PumpUntil([] { return false; }, 2500ms);
  const std::string told = "Cannot forward to 127.0.0.1:" + std::to_string(collector.port()) + ":";
  EXPECT_EQ(
      std::count_if(boxes_.begin(), boxes_.end(), [&](const std::string& box) { return box.rfind(told, 0) == 0; }), 1)
      << (boxes_.empty() ? "no box" : boxes_.back());
}

// In tray mode the window's close only hides; the tray's Quit ends.
TEST_F(ServerStatusTest, QuitFromTheTrayMenuClosesForRealInTrayMode) {
  Tveltrad_form& form = Start(receiver_test::FreeUdpPort(), "StayInTray=1\r\nStayInTrayAtRun=1\r\n");
  form.show();
  form.close();
  EXPECT_FALSE(closed_);
  EXPECT_TRUE(form.PopupMenu1->actions().contains(form.Quit1));
  form.Quit1->trigger();
  EXPECT_TRUE(closed_);
  form_.reset();
}

// TCP beside UDP: its own field, a connection counted, then a port in Setup
// that another program holds: the field says why, the user is told once
// although the receiver reports it every second, and UDP goes on.
TEST_F(ServerStatusTest, TheTcpListenerShowsItsOwnStateAndItsFailureIsToldOnce) {
  const std::uint16_t udp = receiver_test::FreeUdpPort();
  const std::uint16_t tcp = FreeTcpPort();
  Tveltrad_form& form = Start(udp, "TcpReceive=1\r\nTcpPortNumber=" + std::to_string(tcp) + "\r\n");
  ASSERT_TRUE(Shows("StatusTcp", QString("TCP %1: 0 open").arg(tcp))) << Field("StatusTcp").toStdString();
  {
    const TcpSocket client = TcpSocket::ConnectedTo(tcp);
    ASSERT_TRUE(Shows("StatusTcp", QString("TCP %1: 1 open").arg(tcp))) << Field("StatusTcp").toStdString();
  }
  EXPECT_FALSE(form.findChild<StatusField*>(QStringLiteral("StatusTls"))->isVisibleTo(&form)) << "TLS is off";

  const TcpSocket holder = TcpSocket::Listener();
  QTimer::singleShot(0, [&] {
    form.SetupForm1->SpinEdit2->setValue(holder.port());
    form.SetupForm1->Button2->click();
  });
  form.Setup2->trigger();
  ASSERT_TRUE(Shows("StatusTcp", QString("TCP %1: cannot listen (Address already in use)").arg(holder.port())))
      << Field("StatusTcp").toStdString();
  EXPECT_EQ(Field("StatusReceiving"), QString("Listening on UDP port %1").arg(udp));
  EXPECT_NE(Tip("StatusTcp").find("another program already listens on this port"), std::string::npos)
      << Tip("StatusTcp");
  // A few more of the receiver's reports: still the one box.
  PumpUntil([] { return false; }, 2500ms);
  const std::string told = "Cannot receive over TCP on port " + std::to_string(holder.port()) + ":";
  EXPECT_EQ(
      std::count_if(boxes_.begin(), boxes_.end(), [&](const std::string& box) { return box.rfind(told, 0) == 0; }), 1)
      << (boxes_.empty() ? "no box" : boxes_.back());
}

}  // namespace
