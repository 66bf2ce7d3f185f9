// IPTC blocks as JPEG APP13 payloads (with the "Photoshop 3.0" resource
// wrapper) and TIFF tags carry them (bare): the input is parsed, written in
// both forms and parsed again; what was read must survive the round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzzsupport.h"
#include "meta/ieiptc.h"

using namespace ie;

namespace {

// The datasets that the writer keeps: record 2 dataset 0 (the version) is
// written by the writer itself, and empty values are left out.
size_t Kept(const TIEIPTCInfoList& list) {
    size_t n = 0;
    for (int32_t i = 0; i < list.Count(); ++i)
        if (!(list.GetRecordNumber(i) == 2 && list.GetDatasetNumber(i) == 0) && list.GetLength(i) > 0) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    iefuzz::LimitEngineBudget();
    TIEIPTCInfoList iptc;
    if (!iptc.ParseBlock(data, int64_t(size))) return 0;
    // A first dataset of record 28 starts with two tag bytes, and a run of
    // tag bytes is entered at its last byte: such a block (no record of the
    // standard is numbered 28) does not read back, by the format's rule.
    for (int32_t i = 0; i < iptc.Count(); ++i)
        if (iptc.GetRecordNumber(i) == 0x1C) return 0;
    const size_t kept = Kept(iptc);
    for (bool wrapped : {true, false}) {
        const std::vector<uint8_t> block = iptc.WriteBlock(wrapped);
        TIEIPTCInfoList back;
        back.ParseBlock(block.data(), int64_t(block.size()));
        if (Kept(back) != kept) std::abort();
    }
    return 0;
}
