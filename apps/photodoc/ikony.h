// The glyphs of the main window's buttons, drawn as simple vector pictures so that
// they look alike and stay sharp on any screen.
#pragma once

#include <QIcon>

namespace vidimka {

enum class TIkona {
    Prvni,
    Predchozi,
    Dalsi,
    Posledni,
    NovyZaznam,
    Upravit,
    Odstranit,
    Hledat,
    HledatDalsi,
    Filtr,
    ZrusitFiltr,
    Napoveda,
    Konec,
    NovyObrazek,
    OdstranitObrazek,
    Zorka,
    Kopirovat,
    Tisk,
    Vlastnosti,
    Posta,
    UlozitKopii,
    OtocitVlevo,
    OtocitVpravo,
    Otocit180,
};

QIcon Ikona(TIkona ikona);

}  // namespace vidimka
