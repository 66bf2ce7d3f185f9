// Fetching the bytes behind a web address: one GET over HTTP or HTTPS, or one
// binary download over FTP, handed over in chunks as they arrive. Backed by
// libcurl.
//
// Certificates are verified unless the request says otherwise; redirects are
// followed to HTTP and HTTPS addresses only. A transfer fails on an HTTP status
// of 400 or more, on a connection cut before the announced length, when more
// than MaxBytes or more than the announced length arrive, when less than
// MinBytesPerSecond arrives over TimeoutSeconds, when the whole transfer
// takes more than TotalSeconds, and when a callback asks to stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace ieinet {

enum TInetService { inetHttp, inetHttps, inetFtp };

struct TInetRequest {
    TInetService Service = inetHttp;
    std::string Host;
    int32_t Port = 80;
    std::string Path = "/";  // from the first "/" on
    // Sent to the server when no proxy is used.
    std::string User, Password;
    // "host:port" or any address libcurl takes; empty: a direct connection.
    std::string Proxy, ProxyUser, ProxyPassword;
    std::string Agent = "Mozilla/4.0";
    bool VerifyPeer = true;
    std::string CAFile;  // a PEM bundle to trust beside (or instead of) the system's
    int64_t MaxBytes = int64_t(1) << 30;
    // To connect; and the window over which a transfer must bring
    // MinBytesPerSecond on average (at least one byte a second).
    int32_t TimeoutSeconds = 60;
    int32_t MinBytesPerSecond = 1;
    int32_t TotalSeconds = 0;  // the whole transfer; 0: no limit
};

struct TInetResult {
    bool Ok = false;
    int32_t Status = 0;  // the HTTP or FTP response code, 0 when none came
    int64_t Received = 0;
    std::string Error;  // why it failed, in English, empty on success
};

// Called once before the first byte with the announced length (-1: none).
using TInetLengthSink = std::function<void(int64_t length)>;
// Called with each chunk; false stops the transfer (it then fails as cancelled).
using TInetDataSink = std::function<bool(const uint8_t* data, size_t size)>;

// The address text a request stands for, without credentials
// ("https://host:443/path"): for messages and logs.
std::string RequestAddress(const TInetRequest& request);

// True asks a running transfer to stop; asked also while no bytes arrive.
using TInetCancelled = std::function<bool()>;

// Blocks for the whole transfer. Never throws: a callback's exception stops
// the transfer and its text becomes the error.
TInetResult Fetch(const TInetRequest& request, const TInetLengthSink& onLength, const TInetDataSink& onData,
                  const TInetCancelled& cancelled = {});

// The library's process-wide start and end; Fetch starts it when needed.
void Startup();
void Shutdown();

}  // namespace ieinet
