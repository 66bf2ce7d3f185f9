// Pictures from web addresses: the address split into its parts, and the
// download of what it names into a stream, over the platform's internet layer.
#pragma once

#include <cstdint>
#include <string>

#include "core/ieprogress.h"
#include "core/iestream.h"
#include "inet/ieinet.h"

namespace ie {

// What a download is allowed: the proxy (empty address: none) and its
// credentials, certificate checks, the most bytes it may bring, and how long it
// may wait for a connection or for the next byte.
struct TIEDownloadOptions {
    std::string ProxyAddress;
    std::string ProxyUser;
    std::string ProxyPassword;
    bool VerifyCertificates = true;
    std::string CertificateFile;  // PEM certificates to trust besides the system's
    int64_t MaxBytes = int64_t(1) << 30;
    int32_t TimeoutSeconds = 60;
};

// "http://" (port 80), "https://" (443) or "ftp://" (21), then the host part up
// to the first "/" and the path from it on. In the host part, "user:password@"
// gives credentials and ":port" the port (80 when it is no number). False
// without a known scheme, without a "/" after the host, with an "@" that no
// ":" precedes, or with an empty host.
bool SplitURL(const std::string& address, ieinet::TInetRequest& request);

// Appends what the address names to the target. Progress goes out as
// received × 100 / length when the server tells the length; the record's
// aborting state stops the transfer. False, with the reason in *error, when the
// address cannot be split, the server refuses (HTTP 400 and above), the
// connection ends before the announced length, the limit is passed, the wait is
// too long or the transfer is stopped.
bool DownloadURL(const std::string& address, TStream& target, const TIEDownloadOptions& options,
                 TIEProgressRecord& progress, std::string* error);

}  // namespace ie
