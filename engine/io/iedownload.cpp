/*
 * Splits a web address into a request and streams what Fetch brings into a caller's stream.
 * DownloadURL calls SplitURL first, lays the proxy and the limits over the request, then gives
 * Fetch three callbacks: one takes the announced length, one stores data and reports progress, one
 * tells whether to stop. TIEDownloadBuffer is a target that holds the body in memory; its reads
 * and writes share one position, so a caller seeks back before reading what was written.
 */
#include "io/iedownload.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace ie {

namespace {

// Only the text is lowered, so the prefix must be given in lower case.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i]; ++i)
        if (i >= text.size() || std::tolower(uint8_t(text[i])) != prefix[i]) return false;
    return true;
}

}  // namespace

// Only capacity changes: Size() and the position stay, and a length that is zero, negative or
// above the limit is ignored, leaving growth to Write.
void TIEDownloadBuffer::Reserve(int64_t length) {
    if (length > 0 && length <= limit_ && uint64_t(length) <= SIZE_MAX) data_.reserve(size_t(length));
}

int64_t TIEDownloadBuffer::Read(void* buffer, int64_t count) {
    // A position past the end makes the difference negative, which the clamp turns into 0 bytes.
    // With 10 bytes held, position 8 and count 5 give 2.
    const int64_t n = std::clamp<int64_t>(Size() - position_, 0, std::max<int64_t>(count, 0));
    if (n > 0) std::memcpy(buffer, data_.data() + position_, size_t(n));
    position_ += n;
    return n;
}

int64_t TIEDownloadBuffer::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const int64_t end = position_ + count;
    // All or nothing: a write that would pass the limit stores no part and leaves the position,
    // and the 0 returned makes DownloadURL give up.
    if (end > limit_) return 0;
    if (end > Size()) {
        if (end > Capacity()) {
            // Doubling keeps the copies few; the limit keeps the memory bounded.
            const int64_t grown = std::max<int64_t>({end, 2 * Capacity(), 65536});
            // With a capacity of 65536 and a limit of 100000, a write ending at 65537 asks for
            // 131072 and reserves 100000.
            data_.reserve(size_t(std::min(grown, limit_)));
        }
        // After a seek past the end, this fills the gap with zeros.
        data_.resize(size_t(end));
    }
    std::memcpy(data_.data() + position_, buffer, size_t(count));
    position_ = end;
    return count;
}

int64_t TIEDownloadBuffer::Seek(int64_t offset, TSeekOrigin origin) {
    const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : Size();
    position_ = std::max<int64_t>(base + offset, 0);
    return position_;
}

bool SplitURL(const std::string& address, ieinet::TInetRequest& request) {
    std::string rest;
    if (StartsWithNoCase(address, "http://")) {
        request.Service = ieinet::inetHttp;
        request.Port = 80;
        rest = address.substr(7);
    } else if (StartsWithNoCase(address, "https://")) {
        request.Service = ieinet::inetHttps;
        request.Port = 443;
        rest = address.substr(8);
    } else if (StartsWithNoCase(address, "ftp://")) {
        request.Service = ieinet::inetFtp;
        request.Port = 21;
        rest = address.substr(6);
    } else {
        return false;
    }
    const size_t slash = rest.find('/');
    if (slash == std::string::npos) return false;
    std::string host = rest.substr(0, slash);
    request.Path = rest.substr(slash);
    request.User.clear();
    request.Password.clear();
    // The last "@" ends the credentials and their first ":" splits them, so "u:a:b@c@host" gives
    // user "u", password "a:b@c" and host "host".
    const size_t at = host.rfind('@');
    if (at != std::string::npos) {
        const std::string credentials = host.substr(0, at);
        const size_t colon = credentials.find(':');
        if (colon == std::string::npos) return false;
        request.User = credentials.substr(0, colon);
        request.Password = credentials.substr(colon + 1);
        host.erase(0, at + 1);
    }
    const size_t colon = host.find(':');
    if (colon != std::string::npos) {
        const std::string port = host.substr(colon + 1);
        host.resize(colon);
        int32_t value = 0;
        bool number = !port.empty() && port.size() <= 5;
        for (char c : port) {
            if (!std::isdigit(uint8_t(c))) number = false;
            else value = value * 10 + (c - '0');
        }
        request.Port = number ? value : 80;
    }
    if (host.empty()) return false;
    request.Host = host;
    return true;
}

bool DownloadURL(const std::string& address, TStream& target, const TIEDownloadOptions& options,
                 TIEProgressRecord& progress, std::string* error) {
    ieinet::TInetRequest request;
    if (!SplitURL(address, request)) {
        if (error) *error = "not an address to download: " + address;
        return false;
    }
    if (!options.ProxyAddress.empty()) {
        // Through a proxy the proxy's credentials are sent, never the address's.
        request.User.clear();
        request.Password.clear();
        request.Proxy = options.ProxyAddress;
        request.ProxyUser = options.ProxyUser;
        request.ProxyPassword = options.ProxyPassword;
    }
    request.VerifyPeer = options.VerifyCertificates;
    request.CAFile = options.CertificateFile;
    request.MaxBytes = options.MaxBytes;
    request.TimeoutSeconds = options.TimeoutSeconds;
    request.MinBytesPerSecond = options.MinBytesPerSecond;
    request.TotalSeconds = options.TotalSeconds;

    int64_t length = -1, received = 0;
    int32_t reported = -1;
    bool writeFailed = false;
    auto* buffer = dynamic_cast<TIEDownloadBuffer*>(&target);
    const ieinet::TInetResult result = ieinet::Fetch(
        request,
        [&](int64_t n) {
            length = n;
            if (buffer) buffer->Reserve(n);
        },
        [&](const uint8_t* data, size_t size) {
            if (target.Write(data, int64_t(size)) != int64_t(size)) {
                writeFailed = true;
                return false;
            }
            received += int64_t(size);
            if (length > 0) {
                const int32_t percent = int32_t(std::min<int64_t>(received * 100 / length, 100));
                // Fires only when the whole percent changes; the start at -1 lets 0 count too.
                // 1000 of 3000 bytes give 33, and the next block fires only from 34 on.
                if (percent != reported) {
                    reported = percent;
                    progress.Fire(percent);
                }
            }
            return !progress.Aborted();
        },
        [&] { return progress.Aborted(); });
    if (!result.Ok) {
        // After a refused write the storing failure is the reason told, in place of Fetch's own.
        if (error) *error = (writeFailed ? std::string("the picture could not be stored") : result.Error) + " (" +
                            ieinet::RequestAddress(request) + ")";
        return false;
    }
    return true;
}

}  // namespace ie
