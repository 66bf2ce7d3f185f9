// The metafile renderer of ieconv as a module loaded on the first metafile:
// Qt's graphics libraries cost a converter that never meets a metafile more
// to map at every start than a whole small picture takes to read. The engine
// it draws with is ieconv's own (exported by the program).
#include "io/iemetafile.h"
#include "qtmetafile.h"

extern "C" __attribute__((visibility("default"))) ie::IMetafileRenderer* ieconv_metafile_renderer() {
    return &ie::QtMetafileRenderer();
}
