// Compaction of Vidimka's database file.
#pragma once

#include <QString>

namespace vidimka {

// Rebuilds the SQLite file at the path into the least space (VACUUM) through a
// connection of its own; no other connection may be open on the file meanwhile.
// True when it was done. SQLite writes the result through its journal, so a
// failure (a full disk, a locked file, a damaged database) leaves the file as it
// was; nothing is raised.
bool CompressDatabase(const QString& cesta);

}  // namespace vidimka
