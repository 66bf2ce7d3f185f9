#include "io/iedetect.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/iebytes.h"
#include "core/ieexcept.h"
#include "core/iestreams.h"
#include "core/ietext.h"
#include "io/iecodeclist.h"
#include "io/ieregistry.h"

namespace ie {

namespace {

struct TOrderedStep {
    int32_t step;
    TIEContentTest test;
    TIEFileTypeId type;
};

// Every descriptor's content tests, in the order of their step numbers.
const std::vector<TOrderedStep>& OrderedSteps() {
    static const std::vector<TOrderedStep> steps = [] {
        std::vector<TOrderedStep> all;
        for (const TIECodecDescriptor* d : CodecDescriptors())
            for (const TIEDetectStep& s : d->Detect) all.push_back({s.Step, s.Test, d->Type});
        std::stable_sort(all.begin(), all.end(),
                         [](const TOrderedStep& a, const TOrderedStep& b) { return a.step < b.step; });
        return all;
    }();
    return steps;
}

// The registry rows' own detectors run at this step, between the codecs'
// signature tests and the camera RAW test. Steps 23 and 25 (the vector
// objects and the layers-and-objects of an image view) belong to the view
// platform, which has no engine-side test: no descriptor fills them. Step 24
// between them is the engine's own layers stream (io/ielayers.h).
constexpr int32_t kRegistryStep = 27;

}  // namespace

bool IsAVIStream(TStream& stream) {
    TIEPositionKeeper keep(stream);
    uint8_t b[12];
    if (ReadFully(stream, b, 12) != 12) return false;
    return std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "AVI ", 4) == 0;
}

TIEFileTypeId DetectStreamFormat(TStream& stream) {
    TIEPositionKeeper keep(stream);
    // What remains from the position: a stream that holds several images has
    // only its tail for the image at hand.
    const int64_t size = stream.Size() - keep.At();
    try {
        const std::vector<TOrderedStep>& steps = OrderedSteps();
        auto step = steps.begin();
        for (; step != steps.end() && step->step < kRegistryStep; ++step) {
            keep.Restore();
            if (step->test(stream, size)) return step->type;
        }
        for (int32_t i = 0; i < FormatRegistryCount(); ++i) {
            const TIEFileFormatInfo* row = FormatRegistryRow(i);
            if (!row || !row->Detector) continue;
            keep.Restore();
            if (row->Detector(stream, row->TypeId)) return row->TypeId;
        }
        for (; step != steps.end(); ++step) {
            keep.Restore();
            if (step->test(stream, size)) return step->type;
        }
    } catch (const std::exception&) {
        // A content test that raises has not recognised its format.
    }
    return ieftUnknown;
}

bool MatchesOwnContentTests(TStream& stream, TIEFileTypeId fileType) {
    const TIECodecDescriptor* codec = FindCodec(fileType);
    if (!codec || codec->Detect.empty()) return true;
    TIEPositionKeeper keep(stream);
    const int64_t size = stream.Size() - keep.At();
    for (const TIEDetectStep& step : codec->Detect) {
        keep.Restore();
        try {
            if (step.Test(stream, size)) return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}

TIEFileTypeId DetectFileFormat(const std::string& fileName, bool verify) {
    if (fileName.empty() || !FileExistsA(fileName)) return ieftUnknown;
    TIEFileTypeId result = ieftUnknown;
    try {
        TIEWideFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
        result = DetectStreamFormat(file);
    } catch (const std::exception&) {
        result = ieftUnknown;
    }
    const TIEFileFormatInfo* row = FindFormatByExtension(FileExtension(fileName, true));
    // TIFF-structured camera files that the camera RAW test does not single
    // out are still camera RAW when their extension says so.
    if (row && row->TypeId == ieftRAW && result == ieftTIFF) result = ieftRAW;
    if (row && !row->BuiltIn) return row->TypeId;
    if (verify && result != ieftUnknown) {
        if (!row || result == ieftICO || result == ieftCUR)
            result = row ? row->TypeId : ieftUnknown;
        else if (row->TypeId != result)
            result = ieftUnknown;
    }
    return result;
}

}  // namespace ie
