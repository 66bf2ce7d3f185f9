// Pictures from web addresses: the address split into its parts, and the
// download of what it names into a stream, over the platform's internet layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/ieprogress.h"
#include "core/iestream.h"
#include "inet/ieinet.h"

namespace ie {

// What a download is allowed: the proxy (empty address: none) and its
// credentials, certificate checks, the most bytes it may bring, how long it
// may wait for a connection, the slowest it may go and how long it may take
// in all. A server that sends a byte now and then is cut off by the last two.
struct TIEDownloadOptions {
    std::string ProxyAddress;
    std::string ProxyUser;
    std::string ProxyPassword;
    bool VerifyCertificates = true;
    std::string CertificateFile;  // PEM certificates to trust besides the system's
    int64_t MaxBytes = int64_t(1) << 30;
    // To connect; and a transfer that brings fewer than MinBytesPerSecond
    // on average over this long stops.
    int32_t TimeoutSeconds = 60;
    int32_t MinBytesPerSecond = 1024;
    // The whole transfer, from the request to the last byte; 0: no limit.
    int32_t TotalSeconds = 900;
};

// Where a download lands: bytes in memory that take what the server
// announced at once, or, without an announcement, grow by doubling up to the
// limit and never past it. Writes beyond the limit are refused.
class TIEDownloadBuffer : public TStream {
public:
    explicit TIEDownloadBuffer(int64_t limit) : limit_(limit) {}

    // Room for the announced length (nothing when it is beyond the limit).
    void Reserve(int64_t length);

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return int64_t(data_.size()); }

    const std::vector<uint8_t>& Bytes() const { return data_; }
    // The memory held, for tests of the bound.
    int64_t Capacity() const { return int64_t(data_.capacity()); }

private:
    std::vector<uint8_t> data_;
    int64_t position_ = 0;
    int64_t limit_;
};

// "http://" (port 80), "https://" (443) or "ftp://" (21), then the host part up
// to the first "/" and the path from it on. In the host part, "user:password@"
// gives credentials and ":port" the port (80 when it is no number). False
// without a known scheme, without a "/" after the host, with an "@" that no
// ":" precedes, or with an empty host.
bool SplitURL(const std::string& address, ieinet::TInetRequest& request);

// Appends what the address names to the target (a TIEDownloadBuffer takes
// the announced length at once). Progress goes out as received × 100 /
// length when the server tells the length; the record's aborting state stops
// the transfer. False, with the reason in *error, when the address cannot be
// split, the server refuses (HTTP 400 and above), the connection ends before
// the announced length, more than the announced length or the limit comes,
// the wait is too long, the transfer is too slow or takes too long in all,
// or it is stopped.
bool DownloadURL(const std::string& address, TStream& target, const TIEDownloadOptions& options,
                 TIEProgressRecord& progress, std::string* error);

}  // namespace ie
