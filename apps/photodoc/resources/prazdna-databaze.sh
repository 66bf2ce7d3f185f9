#!/bin/sh
# Made prazdna.db, the empty database that Vidimka writes when its database file is
# missing: an SQLite file of one 4096-byte page without tables (the program creates
# them). Run from this folder: ./prazdna-databaze.sh
set -eu
rm -f prazdna.db
sqlite3 prazdna.db "PRAGMA page_size=4096; PRAGMA encoding='UTF-8'; VACUUM;"
