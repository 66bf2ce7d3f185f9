// Pictures from web addresses: the address split, and downloads from servers
// started on the loopback interface for the test (HTTP, HTTPS with a
// self-signed certificate, FTP); nothing leaves 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/iebitmap.h"
#include "core/ieguard.h"
#include "enginetest.h"
#include "io/iedownload.h"
#include "io/ieimageio.h"
#include "loopserver.h"

namespace {

namespace fs = std::filesystem;
using testsupport::LoopServer;
using testsupport::Quote;
using testsupport::RunTool;

class DownloadTest : public testsupport::EngineTest {
protected:
    void SetUp() override {
        fs::create_directory(P("www"));
        ASSERT_EQ(RunTool("convert rose: -resize 70x46! " + Quote(P("www") / "ruze.png")).exitCode, 0);
        ASSERT_EQ(RunTool("head -c 3000000 /dev/urandom > " + Quote(P("www") / "velky.bin")).exitCode, 0);
    }
    // The picture read through the input/output object.
    bool Read(const std::string& address, ie::TImageIO& io) {
        io.ReadFile(address);
        return !io.Aborting() && io.IEBitmap()->Width() == 70;
    }
};

TEST(SplitURLTest, Cases) {
    struct Case {
        const char* address;
        bool ok;
        ieinet::TInetService service;
        const char* host;
        int port;
        const char* path;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"http://example.org/a/b.png", true, ieinet::inetHttp, "example.org", 80, "/a/b.png", "", ""},
        {"HTTPS://example.org/x.jpg", true, ieinet::inetHttps, "example.org", 443, "/x.jpg", "", ""},
        {"ftp://jan:tajne@ftp.example.org:2121/pub/f.tif", true, ieinet::inetFtp, "ftp.example.org", 2121,
         "/pub/f.tif", "jan", "tajne"},
        {"ftp://host/f.gif", true, ieinet::inetFtp, "host", 21, "/f.gif", "", ""},
        {"http://host:abc/f.gif", true, ieinet::inetHttp, "host", 80, "/f.gif", "", ""},  // no number: 80
        {"http://host/", true, ieinet::inetHttp, "host", 80, "/", "", ""},                // the root document
        {"http://u:p:q@host/f", true, ieinet::inetHttp, "host", 80, "/f", "u", "p:q"},
        {"http://host", false, ieinet::inetHttp, "", 0, "", "", ""},                 // nothing after the host name
        {"http://jan@host/f.png", false, ieinet::inetHttp, "", 0, "", "", ""},       // "@" with no ":" before it
        {"http:///f.png", false, ieinet::inetHttp, "", 0, "", "", ""},               // no host
        {"file:///etc/passwd", false, ieinet::inetHttp, "", 0, "", "", ""},
        {"gopher://host/f", false, ieinet::inetHttp, "", 0, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ieinet::TInetRequest r;
        ASSERT_EQ(ie::SplitURL(c.address, r), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(r.Service, c.service);
        EXPECT_EQ(r.Host, c.host);
        EXPECT_EQ(r.Port, c.port);
        EXPECT_EQ(r.Path, c.path);
        EXPECT_EQ(r.User, c.user);
        EXPECT_EQ(r.Password, c.password);
    }
}

TEST_F(DownloadTest, HttpReadsThroughContentDetection) {
    LoopServer server("http " + Q("www"));
    ASSERT_GT(server.Port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    ie::TImageIO io;
    std::vector<int> progress;
    int finished = 0;
    io.OnProgress = [&](ie::TObject*, int per) { progress.push_back(per); };
    io.OnFinishWork = [&](ie::TObject*) { ++finished; };
    // The name says nothing of the format: the bytes decide.
    ASSERT_EQ(RunTool("cp " + Quote(P("www") / "ruze.png") + " " + Quote(P("www") / "obrazek")).exitCode, 0);
    for (const std::string path : {"/ruze.png", "/obrazek", "/nolength/ruze.png", "/redirect/ruze.png"}) {
        SCOPED_TRACE(path);
        io.IEBitmap()->AllocateImage(1, 1, ie::ie24RGB);
        EXPECT_TRUE(Read(base + path, io)) << io.LastError();
        EXPECT_EQ(io.Params().FileType, ie::ieftPNG);
    }
    EXPECT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(finished, 4);
}

// Refusals end in the aborting state with the reason and the finish event,
// and leave the picture as it was.
TEST_F(DownloadTest, FailuresAbortWithTheirReason) {
    LoopServer server("http " + Q("www"));
    ASSERT_GT(server.Port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    struct Case {
        std::string address;
        const char* reason;
    };
    const Case cases[] = {
        {base + "/nic.png", "answered 404"},
        {base + "/cut/ruze.png", "transfer closed"},
        {base + "/velky.bin", "more than 1000000 bytes"},         // announced
        {base + "/nolength/velky.bin", "more than 1000000 bytes"}, // only counted
        {"http://127.0.0.1:1/ruze.png", "onnect"},                // nobody listens
        {"http://127.0.0.1:" + std::to_string(server.Port()), "not an address"},
        {base + "/html/ruze.png", "the server sent an HTML page, not a picture"},
        {base + "/empty/ruze.png", "the server sent an empty body"},
        {base + "/nolength/velky.bin", "more than 1000000 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ie::TImageIO io;
        io.DownloadOptions().MaxBytes = 1000000;
        io.IEBitmap()->AllocateImage(3, 2, ie::ie24RGB);
        int finished = 0;
        io.OnFinishWork = [&](ie::TObject*) { ++finished; };
        io.ReadFile(c.address);
        EXPECT_TRUE(io.Aborting());
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(io.IEBitmap()->Width(), 3);
        EXPECT_NE(io.LastError().find(c.reason), std::string::npos) << io.LastError();
    }
}

// Through a proxy, the address's own credentials are not sent.
TEST_F(DownloadTest, ProxyGetsTheRequestWithoutTheAddressCredentials) {
    LoopServer proxy("http " + Q("www"));
    ASSERT_GT(proxy.Port(), 0);
    ie::TImageIO io;
    io.DownloadOptions().ProxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());
    EXPECT_TRUE(Read("http://jan:tajne@obrazky.invalid/ruze.png", io)) << io.LastError();
}

TEST_F(DownloadTest, StallTimesOutAndAbortStops) {
    LoopServer server("http " + Q("www"));
    ASSERT_GT(server.Port(), 0);
    const std::string address = "http://127.0.0.1:" + std::to_string(server.Port()) + "/slow/ruze.png";
    ie::TMemoryStream target;
    bool abort = false;
    ie::TIEProgressRecord progress(abort);
    ie::TIEDownloadOptions options;
    options.TimeoutSeconds = 2;
    std::string error;
    EXPECT_FALSE(ie::DownloadURL(address, target, options, progress, &error));
    EXPECT_NE(error.find("too slow"), std::string::npos) << error;
    // The caller's abort flag, set from the progress event, ends a transfer
    // that still has its minute to wait.
    options.TimeoutSeconds = 120;
    progress.OnProgress = [&](ie::TObject*, int) { abort = true; };
    EXPECT_FALSE(ie::DownloadURL(address, target, options, progress, &error));
    EXPECT_EQ(error.rfind("cancelled", 0), 0u) << error;
}

// A server that sends a byte now and then is cut off by the least speed;
// one that sends steadily, but would take minutes, by the limit of the
// whole transfer. Both through the input/output object's options too.
TEST_F(DownloadTest, TrickleIsCutOff) {
    LoopServer server("http " + Q("www"));
    ASSERT_GT(server.Port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    ie::TMemoryStream target;
    bool abort = false;
    ie::TIEProgressRecord progress(abort);
    ie::TIEDownloadOptions options;
    options.TimeoutSeconds = 1;
    options.MinBytesPerSecond = 1000;
    std::string error;
    EXPECT_FALSE(ie::DownloadURL(base + "/trickle/velky.bin", target, options, progress, &error));
    EXPECT_NE(error.find("too slow"), std::string::npos) << error;
    options.TimeoutSeconds = 60;
    options.MinBytesPerSecond = 1;
    options.TotalSeconds = 1;
    EXPECT_FALSE(ie::DownloadURL(base + "/steady/velky.bin", target, options, progress, &error));
    EXPECT_NE(error.find("timed out"), std::string::npos) << error;

    ie::TImageIO io;
    io.DownloadOptions().TotalSeconds = 1;
    io.ReadFile(base + "/steady/velky.bin");
    EXPECT_TRUE(io.Aborting());
    EXPECT_NE(io.LastError().find("timed out"), std::string::npos) << io.LastError();
}

// The body lands in memory that takes the announced length at once and
// nothing more, or, without an announcement, grows no further than the
// limit; an announcement beyond the limit is refused before any byte.
TEST_F(DownloadTest, BodyStaysWithinItsLengthAndTheLimit) {
    ASSERT_EQ(RunTool("head -c 1500000 /dev/urandom > " + Quote(P("www") / "stredni.bin")).exitCode, 0);
    LoopServer server("http " + Q("www"));
    ASSERT_GT(server.Port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    bool abort = false;
    ie::TIEProgressRecord progress(abort);
    ie::TIEDownloadOptions options;
    options.MaxBytes = 1600000;
    std::string error;
    {
        // Doubling would have taken 2 MiB.
        ie::TIEDownloadBuffer body(options.MaxBytes);
        EXPECT_TRUE(ie::DownloadURL(base + "/nolength/stredni.bin", body, options, progress, &error)) << error;
        EXPECT_EQ(body.Size(), 1500000);
        EXPECT_LE(body.Capacity(), options.MaxBytes);
    }
    {
        ie::TIEDownloadBuffer body(options.MaxBytes);
        EXPECT_TRUE(ie::DownloadURL(base + "/stredni.bin", body, options, progress, &error)) << error;
        EXPECT_EQ(body.Capacity(), 1500000);
        EXPECT_EQ(body.Bytes(), testsupport::ReadFileBytes(P("www") / "stredni.bin"));
    }
    {
        ie::TIEDownloadBuffer body(options.MaxBytes);
        EXPECT_FALSE(ie::DownloadURL(base + "/claims/ruze.png", body, options, progress, &error));
        EXPECT_NE(error.find("more than 1600000 bytes"), std::string::npos) << error;
        EXPECT_EQ(body.Capacity(), 0);
    }
}

TEST_F(DownloadTest, HttpsVerifiesCertificates) {
    ASSERT_EQ(RunTool("openssl req -x509 -nodes -newkey rsa:2048 -days 2 -subj /CN=127.0.0.1 "
                      "-addext subjectAltName=IP:127.0.0.1 -keyout " + Q("key.pem") + " -out " + Q("cert.pem") +
                      " 2>/dev/null")
                  .exitCode,
              0);
    LoopServer server("http " + Q("www") + " " + Q("cert.pem") + " " + Q("key.pem"));
    ASSERT_GT(server.Port(), 0);
    const std::string address = "https://127.0.0.1:" + std::to_string(server.Port()) + "/ruze.png";
    ie::TImageIO io;
    io.ReadFile(address);
    EXPECT_TRUE(io.Aborting());
    EXPECT_NE(io.LastError().find("certificate"), std::string::npos) << io.LastError();
    io.DownloadOptions().CertificateFile = P("cert.pem").string();
    EXPECT_TRUE(Read(address, io)) << io.LastError();
    ie::TImageIO unchecked;
    unchecked.DownloadOptions().VerifyCertificates = false;
    EXPECT_TRUE(Read(address, unchecked)) << unchecked.LastError();
}

TEST_F(DownloadTest, FtpWithCredentialsAndPort) {
    LoopServer server("ftp " + Q("www") + " jan tajne");
    ASSERT_GT(server.Port(), 0);
    const std::string at = "127.0.0.1:" + std::to_string(server.Port());
    ie::TImageIO io;
    EXPECT_TRUE(Read("ftp://jan:tajne@" + at + "/ruze.png", io)) << io.LastError();
    io.ReadFile("ftp://jan:spatne@" + at + "/ruze.png");
    EXPECT_TRUE(io.Aborting());
    io.ReadFile("ftp://jan:tajne@" + at + "/nic.png");
    EXPECT_TRUE(io.Aborting());
}

}  // namespace
