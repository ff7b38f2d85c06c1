// The one TLS configuration of the listener (server) and of forwarding
// (client), made from PEM files that openssl makes for the test: what each
// side asks of the files, and which file's fault a refusal names.
#include "receiver/tls/tls_files.h"

#include <cerrno>
#include <memory>
#include <ostream>
#include <string>

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error_check.h"
#include "fifo_release.h"
#include "file_text.h"
#include "temp_dir.h"

namespace {

using receiver::TlsFiles;
using receiver::TlsRole;

constexpr TlsRole kServer = TlsRole::Server;
constexpr TlsRole kClient = TlsRole::Client;
constexpr QSslSocket::PeerVerifyMode kVerifyPeer = QSslSocket::VerifyPeer;
constexpr QSslSocket::PeerVerifyMode kVerifyNone = QSslSocket::VerifyNone;

// The files, by name in the test's folder: cert.pem and key.pem (0600), the
// same key in open.key (0644); "" for a file not given.
struct Files {
  TlsRole role;
  const char* cert;
  const char* key;
  const char* ca;
};

// Certificates made by openssl once for the suite.
class TlsFilesFixture {
 protected:
  static void MakeFiles() {
    tmp_ = std::make_unique<TempDir>();
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   QString::fromStdString(File("key.pem")), "-out", QString::fromStdString(File("cert.pem")), "-subj",
                   "/CN=localhost", "-days", "2"});
    made_ = openssl.waitForFinished(60'000) && openssl.exitCode() == 0 &&
            QFile::copy(QString::fromStdString(File("key.pem")), QString::fromStdString(File("open.key"))) &&
            chmod(File("key.pem").c_str(), 0600) == 0 && chmod(File("open.key").c_str(), 0644) == 0;
    // Names that hold no PEM file: a reader must neither wait on them nor
    // read on without end.
    made_ = made_ && mkfifo(File("fifo.pem").c_str(), 0644) == 0 &&
            symlink("/dev/zero", File("zero.pem").c_str()) == 0 && mkdir(File("folder").c_str(), 0755) == 0;
    WriteFile(File("big.pem"), std::string((std::size_t{4} << 20) + 1, '-'));
  }

  static std::string File(const std::string& name) { return name.empty() ? name : tmp_->file(name); }
  static platform::Error Make(const Files& f, QSslConfiguration& out) {
    return receiver::MakeTlsConfiguration(f.role, TlsFiles{File(f.cert), File(f.key), File(f.ca)}, out);
  }

  static inline std::unique_ptr<TempDir> tmp_;
  static inline bool made_ = false;
};

struct MadeCase {
  const char* name;
  Files files;
  QSslSocket::PeerVerifyMode verify;
  bool identity;  // the certificate and key are this side's own
  bool fileCas;   // the CAs are the CA file's, else the system's
};

struct RefusedCase {
  const char* name;
  Files files;
  int error;
  const char* call;
  const char* path;      // the file the error names
  const char* why = "";  // what DescribeTlsError says of a file refused for what it is
};

template <typename Case>
class TlsFilesTest : public TlsFilesFixture, public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { MakeFiles(); }
  static void TearDownTestSuite() { tmp_.reset(); }
  void SetUp() override {
    if (!made_) GTEST_SKIP() << "openssl cannot make a certificate here";
  }
};

using TlsConfigurationTest = TlsFilesTest<MadeCase>;
using TlsRefusalTest = TlsFilesTest<RefusedCase>;

// The case's name, for the test's name and for gtest's account of it.
void PrintTo(const MadeCase& c, std::ostream* out) { *out << c.name; }
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }
template <typename Case>
std::string NameOf(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

TEST_P(TlsConfigurationTest, EachSideGetsWhatItAsksOfTheFiles) {
  const MadeCase& c = GetParam();
  QSslConfiguration config;
  ASSERT_TRUE(Succeeded(Make(c.files, config)));
  EXPECT_EQ(config.protocol(), QSsl::TlsV1_2OrLater);
  EXPECT_EQ(config.peerVerifyMode(), c.verify);
  EXPECT_EQ(!config.localCertificate().isNull(), c.identity);
  EXPECT_EQ(!config.privateKey().isNull(), c.identity);
  const QList<QSslCertificate> cas = c.fileCas ? QSslCertificate::fromPath(QString::fromStdString(File(c.files.ca)))
                                               : QSslConfiguration::defaultConfiguration().caCertificates();
  EXPECT_EQ(config.caCertificates(), cas);
}

const MadeCase kMade[] = {
    {"ServerWithoutCaAsksNoClientCertificate", {kServer, "cert.pem", "key.pem", ""}, kVerifyNone, true, false},
    {"ServerWithCaVerifiesClients", {kServer, "cert.pem", "key.pem", "cert.pem"}, kVerifyPeer, true, true},
    {"ClientWithCaVerifiesTheCollectorByIt", {kClient, "", "", "cert.pem"}, kVerifyPeer, false, true},
    {"ClientWithoutCaVerifiesByTheSystemsCas", {kClient, "", "", ""}, kVerifyPeer, false, false},
    {"ClientShowsItsCertificate", {kClient, "cert.pem", "key.pem", ""}, kVerifyPeer, true, false},
};
INSTANTIATE_TEST_SUITE_P(Roles, TlsConfigurationTest, ::testing::ValuesIn(kMade), NameOf<MadeCase>);

TEST_P(TlsRefusalTest, TheFirstFileThatCannotBeUsedIsNamed) {
  const RefusedCase& c = GetParam();
  QSslConfiguration config;
  platform::Error err;
  ASSERT_TRUE(ReturnsWithoutAWriter(File("fifo.pem"), [&] { err = Make(c.files, config); }));
  EXPECT_EQ(err.code(), c.error) << err.Describe();
  EXPECT_STREQ(err.call(), c.call);
  EXPECT_EQ(err.path(), File(c.path));
  const std::string said = *c.why != '\0' ? std::string(c.call) + " " + File(c.path) + " " + c.why : err.Describe();
  EXPECT_EQ(receiver::DescribeTlsError(err), said);
}

const RefusedCase kRefused[] = {
    {"ServerNeedsAKey", {kServer, "cert.pem", "", ""}, ENOENT, "stat", ""},
    {"ServerKeyThatOthersMayRead", {kServer, "cert.pem", "open.key", ""}, EPERM, "key file", "open.key"},
    {"ClientKeyThatOthersMayRead", {kClient, "cert.pem", "open.key", "cert.pem"}, EPERM, "key file", "open.key"},
    {"KeyBeforeCertificate", {kClient, "missing.pem", "open.key", ""}, EPERM, "key file", "open.key"},
    {"CertificateThatIsNoPem", {kServer, "key.pem", "key.pem", ""}, EBADMSG, "certificate file", "key.pem"},
    {"CaFileMissing", {kClient, "", "", "missing.pem"}, ENOENT, "open", "missing.pem"},
    {"CaFileThatIsNoPem", {kServer, "cert.pem", "key.pem", "key.pem"}, EBADMSG, "CA file", "key.pem"},
    {"CertificateThatIsAFolder",
     {kServer, "folder", "key.pem", ""},
     EISDIR,
     "certificate file",
     "folder",
     "is a folder"},
    {"CertificateThatIsAFifo",
     {kServer, "fifo.pem", "key.pem", ""},
     ENXIO,
     "certificate file",
     "fifo.pem",
     "is a FIFO, not a regular file"},
    {"KeyThatIsAFifo",
     {kServer, "cert.pem", "fifo.pem", ""},
     ENXIO,
     "key file",
     "fifo.pem",
     "is a FIFO, not a regular file"},
    {"CaFileThatIsDevZero",
     {kClient, "", "", "zero.pem"},
     ENXIO,
     "CA file",
     "zero.pem",
     "is a device, not a regular file"},
    {"CaFileLargerThan4MiB", {kClient, "", "", "big.pem"}, EFBIG, "CA file", "big.pem", "is larger than 4 MiB"},
};
INSTANTIATE_TEST_SUITE_P(Roles, TlsRefusalTest, ::testing::ValuesIn(kRefused), NameOf<RefusedCase>);

}  // namespace
