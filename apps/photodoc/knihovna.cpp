#include "knihovna.h"

#include <dlfcn.h>

#include <QDir>
#include <QFile>

namespace vidimka {

TKnihovna::TKnihovna(const QString& cesta) {
    if (cesta.isEmpty() || !QDir::isAbsolutePath(cesta)) return;
    // RTLD_LOCAL: nothing of the library resolves another's symbols or ours.
    handle_ = ::dlopen(QFile::encodeName(cesta).constData(), RTLD_NOW | RTLD_LOCAL);
}

TKnihovna::~TKnihovna() {
    if (handle_) ::dlclose(handle_);
}

void* TKnihovna::Adresa(const char* nazev) const {
    return handle_ ? ::dlsym(handle_, nazev) : nullptr;
}

}  // namespace vidimka
