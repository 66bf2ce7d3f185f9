// Metafiles (WMF and EMF) as the engine sees them: the platform loads and
// draws them; the input/output object sizes and imports the picture. The
// programs install a renderer; without one a metafile cannot be read.
#pragma once

#include <cstdint>
#include <memory>

namespace ie {

class TIEBitmap;
class TStream;

class IMetafile {
public:
    virtual ~IMetafile() = default;
    // The natural size in pixels; 0 for an empty picture.
    virtual int32_t Width() const = 0;
    virtual int32_t Height() const = 0;
    // An enhanced metafile (EMF) rather than a Windows metafile (WMF).
    virtual bool Enhanced() const = 0;
    // Draws the picture stretched over the whole of an ie24RGB bitmap, over
    // what the bitmap already holds.
    virtual void Draw(TIEBitmap& target) = 0;
};

class IMetafileRenderer {
public:
    virtual ~IMetafileRenderer() = default;
    // Loads the metafile at the stream's position; raises EInvalidGraphic (or
    // the stream's error) when it cannot.
    virtual std::unique_ptr<IMetafile> Load(TStream& stream) = 0;
};

// Installs the renderer (not owned; null removes it). Returns the previous one.
IMetafileRenderer* InstallMetafileRenderer(IMetafileRenderer* renderer);
IMetafileRenderer* InstalledMetafileRenderer();

}  // namespace ie
