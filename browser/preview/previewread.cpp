#include "browser/preview/previewread.h"

#include "browser/preview/previewtextedit.h"
#include "media/sectorreader.h"

#include <QStringDecoder>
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

QString PreviewTextOf(const char *data, uint64_t length, uint64_t *left)
{
    const uint64_t n = data ? length : 0;
    uint64_t taken = std::min(n, PreviewTextLimit);
    if (taken < n) {
        // Not inside a UTF-8 character: its continuation bytes stay with it.
        uint64_t back = taken;
        while (back > 0 && taken - back < 3 && (uchar(data[back]) & 0xC0) == 0x80)
            --back;
        if ((uchar(data[back]) & 0xC0) != 0x80)
            taken = back;
    }
    // Texts written today are UTF-8; bytes that are not read as Latin-1,
    // one character each.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QByteArrayView bytes(data, qsizetype(taken));
    QString text = utf8(bytes);
    const bool latin1 = utf8.hasError();
    if (latin1)
        text = QString::fromLatin1(bytes);
    // At most PreviewTextLines lines, each line's end kept with it.
    int lines = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text.at(at);
        if (!PreviewTextDocument::EndsLine(c) || (c == u'\r' && at + 1 < text.size() && text.at(at + 1) == u'\n'))
            continue;
        if (++lines == PreviewTextLines && at + 1 < text.size()) {
            text.truncate(at + 1);
            // The bytes of what is kept: a valid UTF-8 text is made of the
            // bytes its characters are written in.
            taken = latin1 ? uint64_t(text.size()) : uint64_t(text.toUtf8().size());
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
        const QString text = PreviewTextOf(data.get(), length, &left);
        result.document.reset(PreviewTextDocument::Make(text, left, request.textSetting, &stop));
    }
    return result;
}
