// What the tests of the page writers (PostScript, PDF) share: a colour and a
// bilevel source made by ImageMagick, written through the input/output object
// on a paper of the picture's own size, and the written file as text.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "codeckit.h"
#include "core/ieguard.h"
#include "enginetest.h"
#include "io/ieimageio.h"
#include "meta/ieparams.h"

namespace testsupport {

class PageWriterTest : public EngineTest {
protected:
    void SetUp() override {
        MakeBlendPicture(P("src.ppm"));
        Tool("convert -size 37x23 pattern:checkerboard -fill black -draw 'circle 18,11 18,2' -monochrome " +
             Q("src.pbm"));
    }

    // The source written as "<src>-<code>.<extension>"; page sets the writer's
    // compression (code) and paper, more anything else.
    std::string WritePage(const char* src, int code, const char* extension,
                          const std::function<void(ie::TIOParamsVals&)>& page,
                          const std::function<void(ie::TIOParamsVals&)>& more) {
        ie::TImageIO io;
        io.ReadFile(P(src).string());
        EXPECT_FALSE(io.Aborting());
        page(io.Params());
        if (more) more(io.Params());
        const std::string name = std::string(src) + "-" + std::to_string(code) + "." + extension;
        ie::ClearWriterError();
        io.WriteFile(P(name).string());
        EXPECT_FALSE(io.Aborting()) << ie::LastWriterError();
        return name;
    }

    std::string FileText(const std::string& name) const {
        const std::vector<uint8_t> b = ReadFileBytes(P(name));
        return std::string(b.begin(), b.end());
    }
};

}  // namespace testsupport
