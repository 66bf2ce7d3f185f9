// A library of the suite loaded for one use: by the absolute path of its file
// (a bare name would let the loader's search order pick up a planted library),
// unloaded when the object goes, on every path.
#pragma once

#include <QString>

namespace vidimka {

class TKnihovna {
public:
    // Loads the file at the path; a path that is not absolute loads nothing.
    explicit TKnihovna(const QString& cesta);
    ~TKnihovna();
    TKnihovna(const TKnihovna&) = delete;
    TKnihovna& operator=(const TKnihovna&) = delete;

    bool Nactena() const { return handle_ != nullptr; }
    // The export of that name, or null.
    template <class F>
    F Funkce(const char* nazev) const {
        return reinterpret_cast<F>(Adresa(nazev));
    }

private:
    void* Adresa(const char* nazev) const;
    void* handle_ = nullptr;
};

}  // namespace vidimka
