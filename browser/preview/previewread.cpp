#include "browser/preview/previewread.h"

#include "browser/preview/previewtextedit.h"
#include "media/macroman.h"
#include "media/sectorreader.h"

#include <QThread>
#include <algorithm>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A buffer for a file's bytes, or null when there is no memory for it. It
// is not zeroed: FileOnSource::Read fills every byte it is asked for.
std::unique_ptr<char[]> newBuffer(uint64_t size)
{
    if (size > SIZE_MAX - 1)
        return nullptr;
    return std::unique_ptr<char[]>(new (std::nothrow) char[size_t(std::max<uint64_t>(size, 1))]);
}

// The length of the UTF-8 character that begins at p, of the n bytes
// there, and its code point; 0 where none begins (a stray byte): an
// overlong form, a surrogate or a code point past U+10FFFF is none.
int utf8CharAt(const uchar *p, uint64_t n, char32_t *code)
{
    const uchar lead = p[0];
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    int length = 0;
    char32_t c = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
    } else {
        return 0;
    }
    if (n < uint64_t(length))
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (p[i] & 0x3F);
    }
    if ((length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)))
        return 0;
    *code = c;
    return length;
}

struct Utf8Text {
    QString text;
    uint64_t strays = 0;      // bytes that begin no character
    uint64_t multiByte = 0;   // characters of more than one byte
};

// The n bytes at p as UTF-8, every stray byte a PreviewNulMark.
Utf8Text utf8Text(const uchar *p, uint64_t n)
{
    Utf8Text result;
    // A character takes no more units than it has bytes.
    result.text.resize(qsizetype(n));
    char16_t *out = reinterpret_cast<char16_t *>(result.text.data());
    qsizetype units = 0;
    for (uint64_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            out[units++] = p[i++];
            continue;
        }
        char32_t code = 0;
        const int length = utf8CharAt(p + i, n - i, &code);
        if (!length) {
            out[units++] = PreviewNulMark;
            ++result.strays;
            ++i;
            continue;
        }
        ++result.multiByte;
        if (QChar::requiresSurrogates(code)) {
            out[units++] = QChar::highSurrogate(code);
            out[units++] = QChar::lowSurrogate(code);
        } else {
            out[units++] = char16_t(code);
        }
        i += uint64_t(length);
    }
    result.text.truncate(units);
    return result;
}

// The bytes of the first units units that utf8Text makes of the n bytes at p.
uint64_t utf8BytesOf(const uchar *p, uint64_t n, qsizetype units)
{
    uint64_t i = 0;
    for (qsizetype made = 0; made < units && i < n;) {
        char32_t code = 0;
        const int length = utf8CharAt(p + i, n - i, &code);
        i += length ? uint64_t(length) : 1;
        made += length && QChar::requiresSurrogates(code) ? 2 : 1;
    }
    return i;
}

// Nearly all UTF-8 (PreviewTextOf says what that is).
bool nearlyAllUtf8(uint64_t bytes, uint64_t strays, uint64_t multiByte)
{
    return multiByte > 0 && strays <= multiByte && strays <= (bytes + 999) / 1000;
}

char16_t utf16Unit(const uchar *p, bool bigEndian)
{
    return bigEndian ? char16_t(p[0] << 8 | p[1]) : char16_t(p[1] << 8 | p[0]);
}

// The n bytes at p as UTF-16, an odd last byte a PreviewNulMark.
QString utf16Text(const uchar *p, uint64_t n, bool bigEndian)
{
    const qsizetype units = qsizetype(n / 2);
    QString text(units + qsizetype(n & 1), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (qsizetype i = 0; i < units; ++i)
        out[i] = utf16Unit(p + 2 * i, bigEndian);
    if (n & 1)
        out[units] = PreviewNulMark;
    return text;
}

} // namespace

void PreviewDocumentDeleter::operator()(PreviewTextDocument *document) const
{
    if (!document)
        return;
    if (document->thread() == QThread::currentThread())
        delete document;
    else
        document->deleteLater();
}

QString PreviewSourceProblem(const QByteArray &path, uint64_t endByte, const SOURCESTATE &scanned)
{
    // The usual case reads nothing: the source that was scanned, unchanged,
    // or (when nothing was noted of it) one stat; the full check only words
    // the reason. Not marked as one of our images: a plain file opened as a
    // device is a plain source; a file that does end in our trailer is still
    // checked against it.
    struct stat st {};
    if (scanned.path.isEmpty() && !path.isEmpty() && ::stat(path.constData(), &st) == 0
        && (S_ISBLK(st.st_mode) || (S_ISREG(st.st_mode) && uint64_t(st.st_size) >= endByte))
        && ::access(path.constData(), R_OK) == 0)
        return QString();
    LISTINGSOURCE need;
    need.path = path;
    need.endByte = endByte;
    need.scanned = scanned;
    // Off the GUI thread, so the volume's header can be read too: a source
    // of the same size that holds another volume shows nothing of it.
    need.sameVolume = true;
    QString reason;
    if (CheckListingSource(need, &reason))
        return QString();
    return reason.isEmpty() ? QStringLiteral("The source cannot be read.") : reason;
}

QString PreviewTextOf(const char *data, uint64_t length, uint64_t *left, bool macText)
{
    const uint64_t n = data ? length : 0;
    const auto *bytes = reinterpret_cast<const uchar *>(data);
    const uint64_t most = std::min(n, PreviewTextLimit);
    enum class Form { Utf16, Utf8, EightBit };
    Form form = Form::EightBit;
    // The bytes before the text (a byte-order mark), and those up to its end.
    uint64_t start = 0;
    uint64_t taken = most;
    QString text;
    if (n >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        form = Form::Utf16;
        const bool bigEndian = bytes[0] == 0xFE;
        start = 2;
        if (taken < n) {
            // Whole characters: a pair the limit cuts goes with what is left.
            taken -= (taken - start) & 1;
            if (taken - start >= 2 && taken + 2 <= n && QChar::isHighSurrogate(utf16Unit(bytes + taken - 2, bigEndian))
                && QChar::isLowSurrogate(utf16Unit(bytes + taken, bigEndian)))
                taken -= 2;
        }
        text = utf16Text(bytes + start, taken - start, bigEndian);
    } else {
        // A UTF-8 byte-order mark is not shown.
        if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
            start = 3;
        uint64_t utf8Taken = most;
        for (uint64_t back = most; most < n && back > start && most - back < 3;) {
            // A character the limit cuts goes with what is left; that cut
            // makes no stray byte.
            --back;
            if ((bytes[back] & 0xC0) != 0x80) {
                char32_t code = 0;
                if (uint64_t(utf8CharAt(bytes + back, n - back, &code)) > most - back)
                    utf8Taken = back;
                break;
            }
        }
        Utf8Text utf8 = utf8Text(bytes + start, utf8Taken - start);
        if (utf8.strays == 0 || nearlyAllUtf8(utf8Taken - start, utf8.strays, utf8.multiByte)) {
            form = Form::Utf8;
            taken = utf8Taken;
            text = std::move(utf8.text);
        } else {
            start = 0;
            text = macText ? MacRomanToString(bytes, qsizetype(most)) : QString::fromLatin1(data, qsizetype(most));
        }
    }
    // At most PreviewTextLines lines, each line's end kept with it.
    int lines = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text.at(at);
        if (!PreviewTextDocument::EndsLine(c) || (c == u'\r' && at + 1 < text.size() && text.at(at + 1) == u'\n'))
            continue;
        if (++lines == PreviewTextLines && at + 1 < text.size()) {
            text.truncate(at + 1);
            // The bytes of what is kept.
            switch (form) {
            case Form::Utf16:
                taken = start + 2 * uint64_t(text.size());
                break;
            case Form::Utf8:
                taken = start + utf8BytesOf(bytes + start, taken - start, text.size());
                break;
            case Form::EightBit:
                taken = uint64_t(text.size());
                break;
            }
            break;
        }
    }
    if (left)
        *left = n - taken;
    text.replace(QChar(u'\0'), QChar(PreviewNulMark));
    return text;
}

PreviewResult ReadPreview(const PreviewRequest &request, const std::atomic<bool> &stop)
{
    PreviewResult result;
    const FileOnSource &file = request.file;
    // A source that has gone (a moved image, a detached device) would read
    // as zeros: it is said so instead.
    result.unreadable = PreviewSourceProblem(file.path, request.endByte, request.scanned);
    if (!result.unreadable.isEmpty() || stop.load())
        return result;

    std::unique_ptr<char[]> data;
    const uint64_t length = request.read ? request.length : 0;
    if (request.read) {
        data = newBuffer(length);
        if (!data) {
            result.noMemory = true;
            return result;
        }
        const SourceReader reader(file.path.constData());
        for (uint64_t done = 0; done < length;) {
            if (stop.load())
                return result;
            const uint64_t n = std::min(PreviewReadPiece, length - done);
            file.Read(reader, done, data.get() + done, n);
            done += n;
        }
        if (length && request.restoreJpegStart)
            data[0] = char(0xFF);
    }
    if (stop.load())
        return result;

    result.picture = DecodePreviewPicture(data.get(), length, request.bound, request.fitInto, &stop);
    if (result.picture.outcome == PreviewPicture::Decoded) {
        if (request.thumbnail)
            result.picture.image =
                result.picture.image.scaled(100, 100, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    } else if (request.textName && !stop.load()) {
        // Made here: a long text takes long to make into a document.
        uint64_t left = 0;
        const QString text = PreviewTextOf(data.get(), length, &left, request.macText);
        result.document.reset(PreviewTextDocument::Make(text, left, request.textSetting, &stop));
    }
    return result;
}
