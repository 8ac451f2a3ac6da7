// What the preview makes of a file's bytes, made off the GUI thread: the
// source checked, the bytes read from it a piece at a time, and the picture
// decoded (or the text made) from them. It holds copies of everything it
// needs, so it can run while the listing and its window change.
#pragma once

#include "browser/preview/previewpicture.h"
#include "browser/preview/previewtextedit.h"
#include "media/fileonsource.h"
#include "media/sourcecheck.h"

#include <QSize>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>

struct PreviewRequest {
    FileOnSource file;
    // The source must still be the one scanned, and (when nothing was noted
    // of it) hold the bytes below endByte.
    SOURCESTATE scanned;
    uint64_t endByte = 0;
    // Bytes read from the file's start; nothing is read when read is false
    // (a file above the size cap decodes as nothing).
    uint64_t length = 0;
    bool read = true;
    // The first byte is set to 0xFF (a Minolta preview starts 0x00 0xD8).
    bool restoreJpegStart = false;
    QSize bound;
    QSize fitInto;
    // The picture is scaled to cover 100 x 100.
    bool thumbnail = false;
    // When no picture decodes, the bytes are made a text: a document made
    // for the view's setting.
    bool textName = false;
    // The text is one a classic Mac application wrote (Finder type 'TEXT').
    bool macText = false;
    PreviewTextDocument::Setting textSetting;
};

// Deletes a document on the thread it was handed to.
struct PreviewDocumentDeleter {
    void operator()(PreviewTextDocument *document) const;
};

struct PreviewResult {
    // Why the source cannot be read; empty when it can.
    QString unreadable;
    // No buffer for the bytes.
    bool noMemory = false;
    PreviewPicture picture;
    // Made only when textName and no picture.
    std::unique_ptr<PreviewTextDocument, PreviewDocumentDeleter> document;
};

// Pieces the bytes are read in: a newer selection stops a read after the
// piece under way.
constexpr uint64_t PreviewReadPiece = 256 << 10;

// Empty when the source at path can be read for a listing (the source that
// was scanned when that is known, else one that holds endByte bytes);
// otherwise why not.
QString PreviewSourceProblem(const QByteArray &path, uint64_t endByte, const SOURCESTATE &scanned);

// Reads and decodes; with stop set it ends after the piece under way (what
// it returns then is not to be shown).
PreviewResult ReadPreview(const PreviewRequest &request, const std::atomic<bool> &stop);

// Bytes of a text the view is given at most: the GUI thread takes long to
// show a longer one (every line is a block of the view's own, whatever
// thread made the document). What is left out is said at the end.
constexpr uint64_t PreviewTextLimit = 1 << 20;

// Lines of a text the view is given at most, counted as the view counts
// them (PreviewTextDocument::CutLongLines): every line costs it some 600
// bytes, so that 1 MiB of empty lines would take it some 600 MB. The lines
// past them are left out as the bytes past PreviewTextLimit are.
constexpr int PreviewTextLines = 100000;

// What a zero byte of a text (a zero character of a UTF-16 one) is shown
// as, and a stray byte of a UTF-8 one.
constexpr char16_t PreviewNulMark = 0xFFFD;

// A file's text, at most PreviewTextLimit bytes (a character is not cut)
// and PreviewTextLines lines, every zero character shown as PreviewNulMark
// (in UTF-16 a zero byte is part of most characters). Read as UTF-16 where
// it begins with a byte-order mark; else as UTF-8 where its bytes are, or
// where nearly all of them are, each stray byte (one that begins no UTF-8
// character) shown as PreviewNulMark: it holds at least one character of
// more than one byte, no more strays than such characters, and at most one
// stray for every 1,000 bytes begun (a Latin-1 or Mac OS Roman text shows
// its letters above ASCII as strays, and seldom two in a row that make a
// UTF-8 character); else one character a byte, in Mac OS Roman where
// macText (the file's Finder type is 'TEXT', as classic Mac applications
// wrote them), in Latin-1 otherwise. left, when given, gets the bytes of
// the text left out.
QString PreviewTextOf(const char *data, uint64_t length, uint64_t *left = nullptr, bool macText = false);
