// The metafile player drawing with QPainter: the renderer that Zorka and
// ieconv install (the engine and Otocka do not link it).
#pragma once

namespace ie {

class IMetafileRenderer;

// The renderer of metaplayer.h with its QPainter canvas. A program without a
// QGuiApplication (ieconv) gets one on the offscreen platform at the first
// drawing, as text needs Qt's fonts.
IMetafileRenderer& QtMetafileRenderer();

}  // namespace ie
