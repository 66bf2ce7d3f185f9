/*
 * Runs one blocking download through libcurl, whose functions are looked up at run time rather
 * than linked. Fetch checks the request, has Startup load and initialise the library, then sets up
 * a handle and performs it. Meanwhile libcurl calls back into WriteChunk for data and Progress for
 * cancellation; both share one TTransfer on Fetch's stack, which holds the caller's callbacks, the
 * byte counts and the reason for a stop. Fetch turns that reason, libcurl's code and the response
 * status into the result. The function table and the started flag are process-wide, set up under
 * gStartLock.
 */
#include "inet/ieinet.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>

namespace ieinet {

namespace {

// libcurl and the dozen libraries under it (TLS, Kerberos, LDAP, SSH, ...)
// are loaded on the first transfer, not when a program starts: a picture
// read from a file, and every turn of a photo, would otherwise pay for
// mapping and relocating all of them.
struct TCurlCalls {
    CURLcode (*global_init)(long);
    void (*global_cleanup)();
    CURL* (*easy_init)();
    // Variadic, as in libcurl: the compiler converts nothing to the option's type, so callers must
    // pass exactly a long, a curl_off_t or a pointer, hence the casts in Fetch.
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    CURLcode (*easy_perform)(CURL*);
    void (*easy_cleanup)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
};

std::mutex gStartLock;
bool gStarted = false;
// Set by the first load attempt whatever its outcome, so a failed load is not repeated.
bool gTried = false;
// Plain storage only: an object with a destructor here would add a static
// initialiser to every program and library the engine is linked into.
char gLoadError[256] = "";
// All null until every function has been found, so a non-null easy_init vouches for the whole
// table.
TCurlCalls gCurl{};

void SetLoadError(const std::string& text) { std::snprintf(gLoadError, sizeof gLoadError, "%s", text.c_str()); }

template <typename F>
bool Bind(void* library, const char* name, F& slot) {
    slot = reinterpret_cast<F>(::dlsym(library, name));
    if (!slot) SetLoadError(std::string("the network library lacks ") + name);
    return slot != nullptr;
}

// Under gStartLock. The library stays loaded for the rest of the process.
bool LoadCurl() {
    if (gTried) return gCurl.easy_init != nullptr;
    gTried = true;
    void* library = nullptr;
    // The first name that loads wins. RTLD_NOW makes unresolved symbols fail here instead of in
    // the middle of a transfer; RTLD_LOCAL keeps the library's symbols out of later lookups by
    // others.
    for (const char* name : {"libcurl.so.4", "libcurl-gnutls.so.4"})
        if ((library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
    if (!library) {
        // Describes the latest failure, so the text concerns the last name tried.
        const char* why = ::dlerror();
        SetLoadError(std::string("the network library (libcurl) could not be loaded") + (why ? ": " + std::string(why) : ""));
        return false;
    }
    // Filled aside and copied to gCurl only when complete. The chain stops at the first missing
    // function, which is the one the error names.
    TCurlCalls c{};
    if (!Bind(library, "curl_global_init", c.global_init) || !Bind(library, "curl_global_cleanup", c.global_cleanup) ||
        !Bind(library, "curl_easy_init", c.easy_init) || !Bind(library, "curl_easy_setopt", c.easy_setopt) ||
        !Bind(library, "curl_easy_getinfo", c.easy_getinfo) || !Bind(library, "curl_easy_perform", c.easy_perform) ||
        !Bind(library, "curl_easy_cleanup", c.easy_cleanup) || !Bind(library, "curl_easy_strerror", c.easy_strerror) ||
        !Bind(library, "curl_slist_append", c.slist_append) || !Bind(library, "curl_slist_free_all", c.slist_free_all))
        return false;
    gCurl = c;
    return true;
}

struct TTransfer {
    const TInetRequest* Request = nullptr;
    const TInetLengthSink* OnLength = nullptr;
    const TInetDataSink* OnData = nullptr;
    const TInetCancelled* Cancelled = nullptr;
    CURL* Handle = nullptr;
    bool LengthSent = false;
    int64_t Length = -1;  // announced
    int64_t Received = 0;
    // Takes precedence over libcurl's own message, which would only say that a callback failed.
    std::string Stop;  // why our side stopped the transfer

    // Runs before the first chunk is delivered, or from Fetch when no chunk came. The flag is set
    // before the callback, so one that throws is not called again.
    void SendLength() {
        if (LengthSent) return;
        LengthSent = true;
        curl_off_t length = -1;
        if (gCurl.easy_getinfo(Handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
        Length = length < 0 ? -1 : int64_t(length);
        if (*OnLength) (*OnLength)(Length);
    }
};

// Returning n tells libcurl the chunk was taken; a smaller count aborts the transfer. Exceptions
// are caught here because they must not unwind through libcurl's C frames.
size_t WriteChunk(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<TTransfer*>(user);
    const size_t n = size * count;
    try {
        // Bodies of error pages and of redirects are not the picture.
        long status = 0;
        gCurl.easy_getinfo(t->Handle, CURLINFO_RESPONSE_CODE, &status);
        // Reported as consumed, so that libcurl goes on to the redirect's target or to the end of
        // the error page; nothing is counted or delivered. FTP is exempt because its successful
        // replies are themselves in the 200s and 300s.
        if (t->Request->Service != inetFtp && status >= 300) return n;
        t->SendLength();
        // Checked before delivery: with MaxBytes 1000 and 900 received, a chunk of 200 is refused
        // whole and Received stays 900.
        if (t->Received + int64_t(n) > t->Request->MaxBytes) {
            t->Stop = "more than " + std::to_string(t->Request->MaxBytes) + " bytes";
            return 0;
        }
        if (t->Length >= 0 && t->Received + int64_t(n) > t->Length) {
            t->Stop = "more than the announced " + std::to_string(t->Length) + " bytes";
            return 0;
        }
        // Counted before the sink is asked, so Received includes a chunk the sink turns down.
        t->Received += int64_t(n);
        if (*t->OnData && !(*t->OnData)(reinterpret_cast<const uint8_t*>(data), n)) {
            t->Stop = "cancelled";
            return 0;
        }
        return n;
    } catch (const std::exception& e) {
        t->Stop = e.what();
    } catch (...) {
        t->Stop = "cancelled";
    }
    return 0;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<TTransfer*>(user);
    try {
        // Tests whether the caller supplied a function at all, then asks it. A non-zero return
        // makes libcurl abort.
        if (*t->Cancelled && (*t->Cancelled)()) {
            t->Stop = "cancelled";
            return 1;
        }
    } catch (const std::exception& e) {
        t->Stop = e.what();
        return 1;
    } catch (...) {
        t->Stop = "cancelled";
        return 1;
    }
    return 0;
}

std::string SchemeOf(TInetService s) {
    switch (s) {
        case inetHttps:
            return "https";
        case inetFtp:
            return "ftp";
        default:
            return "http";
    }
}

// "::1" becomes "[::1]", since its colons would otherwise run into the port; "[::1]" and plain
// names pass unchanged.
std::string HostForAddress(const std::string& host) {
    // A bare IPv6 address needs brackets in an address.
    if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
    return host;
}

}  // namespace

void Startup() {
    std::lock_guard lock(gStartLock);
    if (gStarted || !LoadCurl()) return;
    // Only loading is limited to one attempt: if this fails, the next Startup tries it again.
    gStarted = gCurl.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!gStarted) SetLoadError("the network library could not start");
}

// Must not overlap a running Fetch, which holds no lock during its transfer. The library stays
// loaded, so a later Startup only initialises it again.
void Shutdown() {
    std::lock_guard lock(gStartLock);
    if (!gStarted) return;
    gCurl.global_cleanup();
    gStarted = false;
}

std::string RequestAddress(const TInetRequest& r) {
    // An empty path becomes "/", and "a.jpg" becomes "/a.jpg".
    std::string path = r.Path.empty() || r.Path.front() != '/' ? "/" + r.Path : r.Path;
    return SchemeOf(r.Service) + "://" + HostForAddress(r.Host) + ":" + std::to_string(r.Port) + path;
}

TInetResult Fetch(const TInetRequest& request, const TInetLengthSink& onLength, const TInetDataSink& onData,
                  const TInetCancelled& cancelled) {
    TInetResult result;
    if (request.Host.empty()) {
        result.Error = "no host";
        return result;
    }
    if (request.Port <= 0 || request.Port > 65535) {
        result.Error = "port " + std::to_string(request.Port) + " is out of range";
        return result;
    }
    Startup();
    {
        // Startup reports nothing itself; its outcome and error text are read under the lock that
        // guards them.
        std::lock_guard lock(gStartLock);
        if (!gStarted) {
            result.Error = gLoadError;
            return result;
        }
    }
    CURL* h = gCurl.easy_init();
    if (!h) {
        result.Error = "the network library could not start";
        return result;
    }
    TTransfer t;
    t.Request = &request;
    t.OnLength = &onLength;
    t.OnData = &onData;
    t.Cancelled = &cancelled;
    t.Handle = h;
    char message[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;

    const std::string address = RequestAddress(request);
    gCurl.easy_setopt(h, CURLOPT_URL, address.c_str());
    gCurl.easy_setopt(h, CURLOPT_ERRORBUFFER, message);
    // Keeps libcurl from using signals for timeouts, which would disturb a program with several
    // threads.
    gCurl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    gCurl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteChunk);
    gCurl.easy_setopt(h, CURLOPT_WRITEDATA, &t);
    gCurl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Progress);
    gCurl.easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    // Progress reporting is off by default; without this Progress would not be called and a
    // stalled transfer could not be cancelled.
    gCurl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    gCurl.easy_setopt(h, CURLOPT_USERAGENT, request.Agent.c_str());
    gCurl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.Service == inetFtp ? "ftp" : "http,https");
    gCurl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(request.TimeoutSeconds));
    // A stall, or a trickle: less than the least speed on average over the
    // whole timeout. A server that sends just enough is still cut off by the
    // limit of the whole transfer.
    gCurl.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, long(std::max(request.MinBytesPerSecond, 1)));
    gCurl.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(request.TimeoutSeconds));
    if (request.TotalSeconds > 0) gCurl.easy_setopt(h, CURLOPT_TIMEOUT, long(request.TotalSeconds));
    // Refuses an announced size over the limit before any data comes; WriteChunk enforces the same
    // limit when no size was announced.
    gCurl.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.MaxBytes));
    if (request.Proxy.empty()) {
        gCurl.easy_setopt(h, CURLOPT_PROXY, "");  // not the environment's either
        if (!request.User.empty() || !request.Password.empty()) {
            gCurl.easy_setopt(h, CURLOPT_USERNAME, request.User.c_str());
            gCurl.easy_setopt(h, CURLOPT_PASSWORD, request.Password.c_str());
        }
    } else {
        gCurl.easy_setopt(h, CURLOPT_PROXY, request.Proxy.c_str());
        if (!request.ProxyUser.empty() || !request.ProxyPassword.empty()) {
            gCurl.easy_setopt(h, CURLOPT_PROXYUSERNAME, request.ProxyUser.c_str());
            gCurl.easy_setopt(h, CURLOPT_PROXYPASSWORD, request.ProxyPassword.c_str());
        }
    }
    if (request.Service == inetFtp) {
        gCurl.easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
    } else {
        gCurl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        gCurl.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
        gCurl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // Always from the server, and nothing kept on the way.
        headers = gCurl.slist_append(headers, "Cache-Control: no-cache, no-store");
        headers = gCurl.slist_append(headers, "Pragma: no-cache");
        // libcurl keeps the pointer, not a copy, so the list must outlive easy_perform and is
        // freed at the end.
        gCurl.easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    }
    gCurl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, request.VerifyPeer ? 1L : 0L);
    // 2 requires the certificate to match the host name; 0 skips that check.
    gCurl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, request.VerifyPeer ? 2L : 0L);
    if (!request.CAFile.empty()) gCurl.easy_setopt(h, CURLOPT_CAINFO, request.CAFile.c_str());

    const CURLcode code = gCurl.easy_perform(h);
    long status = 0;
    // Read even after a failure, so the result can carry the server's code beside the error.
    gCurl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    result.Status = int32_t(status);
    result.Received = t.Received;
    // The error is chosen from the most specific cause to the least: our own stop, the size limit,
    // libcurl's detailed message, then its general text for the code.
    if (code != CURLE_OK) {
        if (!t.Stop.empty())
            result.Error = t.Stop;
        else if (code == CURLE_FILESIZE_EXCEEDED)
            result.Error = "more than " + std::to_string(request.MaxBytes) + " bytes";
        else
            result.Error = message[0] ? std::string(message) : std::string(gCurl.easy_strerror(code));
    } else if (request.Service != inetFtp && status >= 400) {
        result.Error = "the server answered " + std::to_string(status);
    } else if (request.Service != inetFtp && status >= 300) {
        result.Error = "redirected (" + std::to_string(status) + ") with no address to follow";
    } else {
        // The length callback may throw here too, outside libcurl; the transfer then counts as
        // failed although it completed.
        try {
            t.SendLength();  // for an empty body, which no chunk announced
            result.Ok = true;
        } catch (const std::exception& e) {
            result.Error = e.what();
        } catch (...) {
            result.Error = "cancelled";
        }
    }
    // Still null for FTP, which libcurl accepts.
    gCurl.slist_free_all(headers);
    gCurl.easy_cleanup(h);
    return result;
}

}  // namespace ieinet
