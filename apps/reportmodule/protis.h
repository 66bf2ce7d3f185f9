/* The C interface of libprotis.so, the report module that Vidimka loads from its
 * own folder for a report, for the repeated output of reports and for the module's
 * build text. The module is not one of the suite's programs: this is a small
 * stand-in that shows the caller's records as a table in a print preview.
 *
 * Nothing of C++ or Qt crosses this boundary. The caller's window travels as its
 * native window id; its record set as a table of callbacks that the module walks
 * during the call only. Texts are UTF-8 and zero-terminated. No exception leaves
 * an export, and no callback may unwind into the module. */
#ifndef PROTIS_H
#define PROTIS_H

#include <stdint.h>

#define PROTIS_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's record set. Every text a callback returns stays valid until the
 * next callback. Walking moves the caller's current record; the caller puts it
 * back after the call. A caller that fails inside a callback answers Konec with 1
 * from then on and reports the failure itself once the call has returned. */
typedef struct ProtisZaznamy {
    uint32_t velikost; /* sizeof(ProtisZaznamy) as the caller built it */
    void* kontext;     /* the caller's, handed back to every callback */
    int32_t (*PocetPoli)(void* kontext);
    const char* (*NazevPole)(void* kontext, int32_t pole);   /* the field's name */
    const char* (*TitulekPole)(void* kontext, int32_t pole); /* the name shown to users */
    void (*Prvni)(void* kontext);                            /* to the first record */
    void (*Dalsi)(void* kontext);                            /* to the next record */
    int32_t (*Konec)(void* kontext);                         /* 1 when past the last record */
    const char* (*Text)(void* kontext, int32_t pole);        /* the current record's field as text */
} ProtisZaznamy;

/* Runs the report of the template file (its path) named nazev over the records,
 * modally over the window okno (0: the active window), and returns when the user
 * is done. rezerva is null and druh is 1 for the standard report. */
PROTIS_API void SestavaStandard(uint64_t okno, const char* predloha, const char* nazev, const void* rezerva,
                                int32_t druh, const ProtisZaznamy* zaznamy);

/* Shows the last report again for another output; returns when the user is done. */
PROTIS_API void OpakovanyVystupSestav(uint64_t okno);

/* The module's build text, a date written year-month-day; the same pointer on
 * every call, valid while the module is loaded (the caller copies it). */
PROTIS_API const char* OznaceniVerzeDLL(void);

typedef void (*TSestavaStandard)(uint64_t, const char*, const char*, const void*, int32_t, const ProtisZaznamy*);
typedef void (*TOpakovanyVystupSestav)(uint64_t);
typedef const char* (*TOznaceniVerzeDLL)(void);

#ifdef __cplusplus
}
#endif

#endif /* PROTIS_H */
