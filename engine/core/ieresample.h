// Changing the size of pictures: the filter dispatch, the kernel filters with
// their contributor lists and two-pass filter, the nearest-neighbour stretch,
// and the resamplers that need no kernel (fixed-point linear, area-weighted
// bilinear and bicubic, the bilevel projections and everything that starts
// from a 1-bit picture).
//
// Every routine takes a target that already has its final size; the routines
// that filter may change the target's pixel format (say which). Allocation
// failures raise std::bad_alloc; nothing else is raised.
//
// Threads: only the horizontal pass of the 24-bit two-pass kernel filter runs
// on workers (one per physical core; one when the source lies in a temporary
// file). Its progress reports come from the first worker's thread, so a
// progress handler must tolerate being called off the caller's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/iedefs.h"
#include "core/ieprogress.h"

namespace ie {

class TIEBitmap;

// ---------------------------------------------------------------------------
// Kernels (filters rfTriangle .. rfLinear); every intermediate is a double.

double KernelSinc(double x);
double KernelTriangle(double x);
double KernelHermite(double x);
double KernelBell(double x);
double KernelBSpline(double x);
double KernelLanczos3(double x);
double KernelMitchell(double x);  // B = C = 1/3
double KernelBox(double x);       // 1 for -0.5 < x <= 0.5
double KernelLinear(double x);    // 1 - |x| for -1 <= x < 1

struct TResampleKernel {
    double (*Kernel)(double x);
    double Support;
};
// The kernel of filters 1 to 8; null for every other value.
const TResampleKernel* ResampleKernel(TResampleFilter filter);

// For each target position the source indices that contribute and their
// weights in 1/256 (zero weights are not stored; indices mirrored at the edges
// and limited to the source).
struct TContributor {
    int32_t Pixel;
    int32_t Weight;
};
struct TContributorList {
    std::vector<int32_t> First;  // entries of position i: Items[First[i] .. First[i + 1])
    std::vector<TContributor> Items;
    std::vector<int32_t> WeightSum;  // per position
    int32_t Count() const { return int32_t(WeightSum.size()); }
};
// The contributors of one axis from sourceSize to targetSize (both >= 1) for
// a kernel filter. The scale is (target - 1) / (source - 1), or target /
// source when either size is 1.
TContributorList BuildContributors(int32_t sourceSize, int32_t targetSize, const TResampleKernel& kernel);

// ---------------------------------------------------------------------------
// Dispatch and the kernel filters

// Equal sizes: the target is assigned from the source. rfNone: StretchNearest.
// An ie1g source: ResampleFromBilevel (an ie1g target for the projections,
// else ie24RGB). Otherwise ResampleBitmap. The source's alpha channel is
// resampled into the target's (StretchNearest or ResampleGrey8).
void ResampleDispatch(TIEBitmap& source, TIEBitmap& target, TResampleFilter filter, TObject* Sender,
                      const TIEProgressEvent& OnProgress);

// Filters every format but ie1g (rfNone is StretchNearest's): rfBilinear and
// rfBicubic keep ie24RGB, ie8g, ieRGB48 and Grey16 pictures in their format
// (other formats take rfTriangle); ie8g goes to ResampleGrey8; every other
// result is ie24RGB (ie1g for the projections). A source of 1 x 1 fills the
// target with its pixel; an empty source leaves it alone.
void ResampleBitmap(TIEBitmap& source, TIEBitmap& target, TResampleFilter filter, TObject* Sender,
                    const TIEProgressEvent& OnProgress);

// One byte per pixel (ie8g pictures, alpha channels): filters 1 to 8 through
// the two-pass filter on the caller's thread, the others through
// FastLinearResample8, rfNone through StretchNearest. No progress. The target
// becomes ie8g unless it is already an 8-bit format.
void ResampleGrey8(TIEBitmap& source, TIEBitmap& target, TResampleFilter filter);

// Nearest-neighbour stretch of every format; the target takes the source's
// format (and palette).
void StretchNearest(TIEBitmap& source, TIEBitmap& target, TObject* Sender, const TIEProgressEvent& OnProgress);

// ---------------------------------------------------------------------------
// Resamplers without a kernel

// ie24RGB (FastLinearResample) or one byte per pixel (FastLinearResample8):
// linear interpolation in steps of 1/131072 along an axis that grows, plain
// means along one that shrinks. The target takes the source's format.
void FastLinearResample(TIEBitmap& source, TIEBitmap& target, TObject* Sender, const TIEProgressEvent& OnProgress);
void FastLinearResample8(TIEBitmap& source, TIEBitmap& target, TObject* Sender, const TIEProgressEvent& OnProgress);

// Area-weighted bilinear or bicubic interpolation: ie24RGB and ie8g
// (ResampleInterpolated8), ieRGB48 and Grey16 (ResampleInterpolated16). The
// target takes the source's format.
void ResampleInterpolated8(TIEBitmap& source, TIEBitmap& target, bool bicubic, TObject* Sender,
                           const TIEProgressEvent& OnProgress);
void ResampleInterpolated16(TIEBitmap& source, TIEBitmap& target, bool bicubic, TObject* Sender,
                            const TIEProgressEvent& OnProgress);

// The cubic convolution of four samples at fraction f past p0, limited to low .. high.
double CubicConvolution(double pm1, double p0, double p1, double high, double low, double p2, double f);

// A 24-bit source to an ie1g target: a target pixel is dark (brightOnBlack:
// bright) when any source pixel of its block is, so one-pixel lines survive.
TIEBitmap& ProjectToBilevel(TIEBitmap& source, TIEBitmap& target, bool brightOnBlack, TObject* Sender,
                            const TIEProgressEvent& OnProgress);

// An ie1g source: the projections keep an ie1g target; rfFastLinear,
// rfBilinear and rfBicubic interpolate (InterpolateFromBilevel); the kernel
// filters filter set bits as 255 and clear bits as 0. Grey results are ie24RGB.
void ResampleFromBilevel(TIEBitmap& source, TIEBitmap& target, TResampleFilter filter);
void InterpolateFromBilevel(TIEBitmap& source, TIEBitmap& target, TObject* Sender, const TIEProgressEvent& OnProgress);
void ProjectBilevelFromBilevel(TIEBitmap& source, TIEBitmap& target, bool brightOnBlack, TObject* Sender,
                               const TIEProgressEvent& OnProgress);

// The 1-bit rectangle x1, y1 .. x2, y2 (inclusive) of the source reduced into
// the whole ie24RGB target: each target pixel the share of set bits under it,
// 0 .. 255, in all three channels. (The argument order is the scaled drawing's.)
void ShrinkAreaAverage(TIEBitmap& source, int32_t x1, int32_t y1, TIEBitmap& target, int32_t y2, int32_t x2);

}  // namespace ie
