/*
 * Shows the help as a tree of topics beside a text pane. Two parallel tables hold the content,
 * kTemata for the tree and kTexty for the texts, and a topic's number, counted from 1 down the
 * fully expanded tree, is the only link between them. The constructor builds the tree in table
 * order; each selection then goes through ZobrazVybrane, which has CisloTematu find the number and
 * ZobrazTema fetch the text. Sorting the tree or changing one table alone would pair topics with
 * the wrong texts.
 */
#include "navod_f.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTreeWidget>
#include <algorithm>
#include <array>

namespace zorka {

namespace {

// A row of the tree. Children follow their parent directly, as in a printed table of contents.
struct TTema {
    // Depth from 0 to 2, the range of the constructor's array of parents. A row may be at most one
    // deeper than the row before it.
    int uroven;
    const char* text;
};

// The tree's texts as they stand, blanks included.
constexpr std::array<TTema, 16> kTemata{{
    {0, "Co je Zorka"},
    {0, "Spuštění programu"},
    {0, "Přehled funkcí"},
    {1, "Otevřít soubor   Ctrl+O"},
    {1, "Uložit jako ...   Ctrl+Shift+S"},
    {1, "Kopírovat do schránky   Ctrl+C"},
    {1, "Vlastnosti souboru ..."},
    {1, "Zvětšení obrázku"},
    {2, "Podle formuláře"},
    {1, "Přizpůsobit formulář"},
    {1, "Tisk Ctrl+P"},
    {1, "Nápověda   F1"},
    {1, "O programu Zorka"},
    {1, "Konec   Alt+F4"},
    {0, "Další možnosti"},
    {0, "Instalace a odinstalace"},
}};

// Text n belongs to row n of kTemata: the ninth describes "Podle formuláře", the ninth row,
// although that is the only one at depth 2. A new topic goes into the same place in both tables,
// and the size 16 changes in both and in ZobrazTema's range check. With too few strings the array
// still compiles and ends in null pointers. The pane shows plain text, so a blank line between
// paragraphs is written as two line breaks.
const char* const kTexty[16] = {
    // 1
    "Zorka je malý prohlížeč obrázků. Každé spuštění programu zobrazí jeden obrázek; "
    "chcete-li vidět více obrázků současně, spusťte program vícekrát. Každá spuštěná Zorka má "
    "na hlavním panelu vlastní tlačítko s názvem svého obrázku, takže se mezi nimi snadno "
    "přepnete.\n\n"
    "Program vznikl jako modul dalších programů firmy Tarkol (například fotografické dokumentace "
    "Vidimka), ale dobře slouží i samostatně. Můžete si jej nastavit jako výchozí prohlížeč "
    "obrázků.\n\n"
    "Zorka je freeware: smíte ji zdarma používat a šířit v nezměněné podobě. Autor neručí za "
    "žádné škody vzniklé jejím používáním.",
    // 2
    "Program spustíte zástupcem na ploše nebo v nabídce, nebo přímo souborem programu. Je-li "
    "program spuštěn s názvem obrázku (například poklepáním na obrázek, je-li Zorka výchozím "
    "prohlížečem), obrázek se hned zobrazí. Jinak se nejprve otevře dialog pro výběr souboru.\n\n"
    "V titulku okna je název souboru, rozměry obrázku v bodech, počet barev, rozlišení v DPI a "
    "aktuální zvětšení. Velikost okna upravíte příkazem Přizpůsobit formulář.\n\n"
    "Nebyl-li otevřen žádný obrázek, zůstane okno prázdné a bílé.\n\n"
    "Všechny funkce programu najdete v lokální nabídce, kterou vyvoláte pravým tlačítkem myši "
    "kdekoli v okně. Klávesou F1 otevřete tuto nápovědu.",
    // 3
    "Všechny funkce programu jsou v lokální nabídce, kterou vyvoláte pravým tlačítkem myši nad "
    "obrázkem. Většinu z nich spustíte také klávesovou zkratkou, uvedenou v nabídce vedle "
    "názvu příkazu. Jednotlivé příkazy jsou popsány v následujících kapitolách.\n\n"
    "Je-li obrázek větší než okno, posunete jej tažením myší se stisknutým levým tlačítkem nebo "
    "posuvníky.",
    // 4
    "Otevře dialog pro výběr souboru s náhledem vybraného obrázku. Dialog pracuje stejně jako "
    "správce souborů: vyberete v něm složku a soubor a potvrdíte tlačítkem Otevřít nebo "
    "poklepáním. Velikost dialogu můžete měnit tažením za jeho okraj.\n\n"
    "Seznam Typ souborů nabízí nejprve všechny obrázky, které program umí otevřít, a potom "
    "jednotlivé formáty: fotografie JPEG a obrázky Windows Bitmap (BMP).\n\n"
    "Zrušíte-li dialog, zůstane zobrazen dosavadní obrázek. Klávesová zkratka je Ctrl+O.",
    // 5
    "Uloží zobrazený obrázek do zvolené složky pod zvoleným názvem a ve zvoleném formátu. "
    "Hodí se například pro obrázky z CD nebo jiných médií jen pro čtení, které chcete mít na "
    "disku nebo v jiném formátu. Formát (JPEG nebo BMP) určíte v seznamu Typ souborů; "
    "tlačítkem Rozšířené nastavíte parametry formátu, například kvalitu JPEG nebo barevnou "
    "hloubku BMP. Klávesová zkratka je Ctrl+Shift+S.\n\n"
    "Zobrazený obrázek a titulek okna se uložením nezmění.",
    // 6
    "Zkopíruje zobrazený obrázek do schránky. Odtud jej vložíte do jiného programu (textového "
    "editoru, grafického programu, e-mailu) obvykle klávesami Ctrl+V nebo příkazem Vložit.",
    // 7
    "Zobrazí nejdůležitější údaje o souboru obrázku: název, složku, velikost, datum změny a "
    "přístupová práva.",
    // 8
    "V podnabídce Zvětšení obrázku zvolíte zvětšení od 10 % do 400 % nebo přizpůsobení obrázku "
    "oknu (Podle formuláře). Nově otevřený obrázek se zobrazí ve skutečné velikosti, tedy na "
    "100 %.\n\n"
    "Klávesami Ctrl++ a Ctrl+- (plus a minus na numerické klávesnici i na hlavní klávesnici) "
    "obrázek plynule zvětšujete a zmenšujete po krocích 20 %, od 10 % do 1000 %. Na hranici "
    "rozsahu program pípne. Ctrl+Alt+0 vrátí zvětšení 100 %.",
    // 9
    "Obrázek větší než okno se zmenší tak, aby se do okna vešel celý, se zachováním poměru "
    "stran; při změně velikosti okna se přizpůsobí znovu. Obrázek menší než okno zůstane ve "
    "skutečné velikosti. Klávesová zkratka je Ctrl+0.\n\n"
    "Při pevném zvětšení, kdy je obrázek větší než okno, se zobrazí posuvníky.",
    // 10
    "Upraví velikost okna podle velikosti obrázku při aktuálním zvětšení. Je-li obrázek větší "
    "než obrazovka, okno zabere téměř celou šířku nebo výšku obrazovky.",
    // 11
    "Otevře dialog pro tisk. Na náhledu papíru vidíte, kde a jak velký bude obrázek na "
    "vytištěné stránce. Zvolíte papír (A4, A5 nebo fotografické formáty) a orientaci na výšku "
    "nebo na šířku, polohu obrázku (okraj shora a zleva), jeho výšku a šířku nebo měřítko a "
    "počet kopií. Obrázek na náhledu můžete posunout myší. Tlačítka Okraj, Bez okraje, "
    "Centrovat, Optimální, Celý a Výchozí nastaví polohu a velikost jedním stiskem.\n\n"
    "Pamatujte, že většina tiskáren neumí tisknout až k okraji papíru: část obrázku v "
    "nepotisknutelném okraji se nevytiskne.\n\n"
    "Tlačítkem Tisk otevřete systémový dialog tisku, kde zvolíte tiskárnu a tisk potvrdíte. "
    "Tlačítko Storno dialog zavře.",
    // 12
    "Otevře tuto nápovědu. V levé části okna vyberte kapitolu, její text se zobrazí vpravo.",
    // 13
    "Zobrazí informace o programu: název, verzi, datum sestavení a autora.",
    // 14
    "Ukončí tuto spuštěnou Zorku. Ostatní současně spuštěné Zorky zůstanou otevřené. Program "
    "ukončíte také zavřením okna nebo klávesami Alt+F4.",
    // 15
    "Zorka je součástí programů firmy Tarkol. Fotografická dokumentace Vidimka, program pro "
    "vedení fotografií pacientů v lékařské praxi, v ní otevírá fotografie ke kartám pacientů: "
    "fotografii si tak prohlédnete ve skutečné velikosti, zvětšíte ji, uložíte v jiném formátu "
    "nebo vytisknete. Vidimka zároveň používá knihovnu Otocka, která fotografie ve formátu JPEG "
    "otáčí.",
    // 16
    "Instalace: program tvoří jediný soubor, který stačí zkopírovat do libovolné složky. Pak si "
    "můžete vytvořit zástupce na ploše nebo v nabídce a přiřadit Zorce typy souborů obrázků, "
    "které má otevírat. Nastavíte-li ji jako výchozí prohlížeč obrázků, otevře se Zorka "
    "poklepáním na obrázek.\n\n"
    "Odinstalace: stačí smazat soubor programu (a případné zástupce). Program nic nezapisuje do "
    "systému ani si neukládá žádná nastavení.",
};

}  // namespace

// The tree is filled before the signals are connected, so building it shows no text; the first
// topic is chosen in showEvent.
TNavod::TNavod(QWidget* vlastnik) : QDialog(vlastnik) {
    setObjectName(QStringLiteral("Navod"));
    setWindowTitle(QStringLiteral("Nápověda k programu Zorka"));
    // Removes the question-mark button that some platforms put in a dialog's title bar.
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    TreeView1 = new QTreeWidget;
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->setHeaderHidden(true);
    TreeView1->setIndentation(19);
    TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeView1->setMinimumWidth(161);
    // The latest item made at each depth, which is the parent for rows one deeper. "Zvětšení
    // obrázku" is stored at 1, so "Podle formuláře" at depth 2 hangs under it; the next row, at
    // depth 1, goes back under "Přehled funkcí" at 0.
    QTreeWidgetItem* uroven[3] = {nullptr, nullptr, nullptr};
    for (const TTema& t : kTemata) {
        const QString text = QString::fromUtf8(t.text);
        // Both constructors append the new item after its siblings, which keeps the tree in table
        // order, as CisloTematu requires.
        QTreeWidgetItem* uzel =
            t.uroven == 0 ? new QTreeWidgetItem(TreeView1, {text}) : new QTreeWidgetItem(uroven[t.uroven - 1], {text});
        // Deeper slots keep their old items. After "Další možnosti" at depth 0, slot 1 still holds
        // "Konec", and a row of depth 2 placed there would land under it; hence the rule of one
        // step deeper at most.
        uroven[t.uroven] = uzel;
    }

    TextNapovedy = new QPlainTextEdit;
    TextNapovedy->setObjectName(QStringLiteral("TextNapovedy"));
    TextNapovedy->setReadOnly(true);
    // With the bar always present the text has the same width for short and long topics.
    TextNapovedy->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    // The splitter takes over the tree and the text pane, which were made without a parent, and
    // the layout below gives the splitter to the dialog, so all of them are deleted with it.
    auto* Splitter1 = new QSplitter(Qt::Horizontal);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(4);
    Splitter1->addWidget(TreeView1);
    Splitter1->addWidget(TextNapovedy);
    // Only the text pane has a stretch factor, so widening the dialog widens the text and leaves
    // the tree as it is.
    Splitter1->setStretchFactor(1, 1);
    // At least the designed 161 pixels, and wide enough for the longest topic.
    int strom = 161;
    // A row needs its text plus one indentation per depth and one more for the expand arrow, then
    // the frame on both sides and 8 pixels to spare. At depth 2 the indentation takes 3 x 19 = 57
    // pixels. Measuring the font keeps the longest row whole with larger system fonts.
    for (const TTema& t : kTemata)
        strom = std::max(strom, TreeView1->fontMetrics().horizontalAdvance(QString::fromUtf8(t.text)) +
                                    (t.uroven + 1) * TreeView1->indentation() + 2 * TreeView1->frameWidth() + 8);
    // The two parts and the 4 pixels of the handle add up to the dialog's width of 675: a tree of
    // 161 leaves 510 for the text. A change of the width or the handle must be made here as well.
    Splitter1->setSizes({strom, 675 - strom - 4});
    auto* rozlozeni = new QHBoxLayout(this);
    rozlozeni->setContentsMargins(0, 0, 0, 0);
    rozlozeni->addWidget(Splitter1);
    resize(675, 474);

    // A click, Enter or moving through the tree with the keys shows the topic.
    connect(TreeView1, &QTreeWidget::currentItemChanged, this, [this] { ZobrazVybrane(); });
    // Activating the item that is already current does not change the current item, so this needs
    // a signal of its own.
    connect(TreeView1, &QTreeWidget::itemActivated, this, [this] { ZobrazVybrane(); });
}

// Only returns the text; ZobrazVybrane puts it on the screen. Numbers start at 1, so 1 reads entry
// 0 and 16 reads entry 15; anything outside, including the 0 for no topic, gives an empty string.
QString TNavod::ZobrazTema(int cislo) {
    if (cislo < 1 || cislo > 16) return {};
    return QString::fromUtf8(kTexty[cislo - 1]);
}

// Walks the tree parent first, then its children, and counts until it meets the item; collapsed
// branches count too, so folding the tree does not shift the numbers. "Podle formuláře" is met
// ninth and gives 9. A null item, or one from elsewhere, gives 0.
int TNavod::CisloTematu(QTreeWidgetItem* uzel) const {
    if (!uzel) return 0;
    int cislo = 0;
    for (QTreeWidgetItemIterator it(TreeView1); *it; ++it) {
        ++cislo;
        if (*it == uzel) return cislo;
    }
    return 0;
}

// Asks the tree instead of using the signals' arguments, so that both signals and showEvent can
// share it. With no current item the number is 0 and the pane is emptied.
void TNavod::ZobrazVybrane() {
    TextNapovedy->setPlainText(ZobrazTema(CisloTematu(TreeView1->currentItem())));
}

void TNavod::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    TreeView1->expandAll();
    // Chosen only when nothing is selected, so a dialog that is hidden and shown again keeps its
    // topic.
    if (!TreeView1->currentItem()) TreeView1->setCurrentItem(TreeView1->topLevelItem(0));
    // Called directly as well, since a topic kept from an earlier showing raises no change signal.
    ZobrazVybrane();
}

}  // namespace zorka
