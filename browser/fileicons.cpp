/*
 * Maps a file name to a picture path or an icon by testing extension texts against an ordered rule
 * table, ignoring case. DottedName uppercases the name once and records where its dots are, so
 * matches compares each rule's texts only at those places. ruleIndex walks the table for the first
 * matching rule, and the public functions turn that index into a resource path or a cached icon.
 * The "with exceptions" variants skip a rule marked notForRawOrCwk when the name also holds .CRW,
 * .CR2 or .CWK; the found-file variants apply no exception.
 */
#include "browser/fileicons.h"

#include <QHash>

namespace {

struct IconRule {
    // Unused slots are left null by aggregate initialisation, so a one-text rule has two null
    // tests.
    const char *tests[3];       // up to three texts, unused ones null
    const char *picture;
    // Set only for ".C", which as a prefix test would also hit names holding ".CWK".
    bool notForRawOrCwk = false;
};

// In order: the first match wins, so ".SITX" stands before ".SIT" and
// ".AIFF" before ".AI".
const IconRule Rules[] = {
    {{".PNG"}, ":/images/Png_Logo.png"},
    {{".NEF"}, ":/images/nikon_logo.png"},
    {{".CRW", ".CR2"}, ":/images/Canon_logo.png"},
    {{".ORF"}, ":/images/Olympus_logo.png"},
    {{".SR2"}, ":/images/sony_logo.png"},
    {{".K25", ".KDC", ".DCR"}, ":/images/Kodak-Logo.png"},
    {{".RAF"}, ":/images/fuji_logo.png"},
    {{".MRW"}, ":/images/Minolta_Logo.png"},
    {{".PEF"}, ":/images/pentax_logo.png"},
    {{".X3F"}, ":/images/Sigma.png"},
    {{".JPEG", ".JPG"}, ":/images/Jpg.png"},
    {{".TIFF", ".TIF"}, ":/images/Tif.png"},
    {{".BMP"}, ":/images/Bmp.png"},
    {{".GIF"}, ":/images/Gif.png"},
    {{".WAV"}, ":/images/WAV.png"},
    {{".MP3"}, ":/images/MP3.png"},
    {{".AIFF"}, ":/images/AIFF.png"},
    {{".RPS"}, ":/images/RPS.png"},
    {{".MIDI"}, ":/images/MIDI.png"},
    {{".M4A"}, ":/images/M4A.png"},
    {{".AU"}, ":/images/AU.png"},
    {{".OGG"}, ":/images/OGG.png"},
    {{".WMA"}, ":/images/WMA.png"},
    {{".AVI"}, ":/images/AVI.png"},
    {{".WMV"}, ":/images/WMV.png"},
    {{".MP4"}, ":/images/MP4.png"},
    {{".MOV"}, ":/images/MOV.png"},
    {{".DOC"}, ":/images/img_doc.png"},
    {{".PPT"}, ":/images/img_ppt.png"},
    {{".XLS"}, ":/images/img_xls.png"},
    {{".BZ2"}, ":/images/img_bz2.png"},
    {{".C"}, ":/images/img_c.png", true},
    {{".FLV"}, ":/images/img_flv.png"},
    {{".HQX"}, ":/images/img_hqx.png"},
    {{".HTML"}, ":/images/img_html.png"},
    {{".ICS"}, ":/images/img_ics.png"},
    {{".IPHOTO"}, ":/images/img_iphoto.png"},
    {{".NBP"}, ":/images/img_nbp.png"},
    {{".PDF"}, ":/images/img_pdf.png"},
    {{".PSD"}, ":/images/img_psd.png"},
    {{".QBB"}, ":/images/img_qbb.png"},
    {{".RAR"}, ":/images/img_rar.png"},
    {{".RTF"}, ":/images/img_rtf.png"},
    {{".SCPT"}, ":/images/img_scpt.png"},
    {{".SITX"}, ":/images/img_sitx.png"},
    {{".SIT"}, ":/images/img_sit.png"},
    {{".SWF"}, ":/images/img_swf.png"},
    {{".TAX"}, ":/images/img_tax.png"},
    {{".ZIP"}, ":/images/img_zip.png"},
    {{".EPS"}, ":/images/img_eps.png"},
    {{".FLA"}, ":/images/img_fla.png"},
    {{".QXP"}, ":/images/img_qxp.png"},
    {{".AI"}, ":/images/img_ai.png"},
};

const char PlainFilePicture[] = ":/images/img_File.png";
// Used as the loop bound in ruleIndex; -1 stands for PlainFilePicture.
constexpr int RuleCount = int(sizeof Rules / sizeof Rules[0]);

// Every test text starts with a dot, so a text is in the name exactly when
// it starts at one of the name's dots: only those places are compared.
class DottedName
{
public:
    explicit DottedName(const QString &name) : m_upper(name.toUpper())
    {
        // Stops after MaxDots positions, so m_at never overflows.
        for (qsizetype i = m_upper.indexOf(QLatin1Char('.')); i >= 0 && m_dots < MaxDots;
             i = m_upper.indexOf(QLatin1Char('.'), i + 1))
            m_at[m_dots++] = i;
        // Eight or more dots are treated alike: a name with exactly eight is also searched whole.
        if (m_dots == MaxDots)
            m_manyDots = true;
    }
    bool hasDot() const { return m_dots > 0; }
    bool contains(const char *test) const
    {
        // The test can then match anywhere, not only at a dot.
        if (m_manyDots)
            return m_upper.contains(QLatin1String(test));
        const QLatin1String text(test);
        // A test matches from a dot, not only at the name's end: "A.JPG.BAK" matches ".JPG".
        for (int d = 0; d < m_dots; ++d)
            if (QStringView(m_upper).mid(m_at[d]).startsWith(text))
                return true;
        return false;
    }

private:
    static constexpr int MaxDots = 8;   // names with more are searched whole
    QString m_upper;
    qsizetype m_at[MaxDots] = {};
    int m_dots = 0;
    bool m_manyDots = false;
};

bool matches(const IconRule &rule, const DottedName &name, bool withExceptions)
{
    // With exceptions, "NOTE.CWK" misses the ".C" rule and gets the plain picture; without them it
    // gets the ".C" picture.
    if (withExceptions && rule.notForRawOrCwk
        && (name.contains(".CRW") || name.contains(".CR2") || name.contains(".CWK")))
        return false;
    for (const char *test : rule.tests)
        if (test && name.contains(test))
            return true;
    return false;
}

// The index of the first rule that matches, -1 for the plain file picture.
int ruleIndex(const QString &name, bool withExceptions)
{
    const DottedName dotted(name);
    // A name without a dot can match no rule, so the table is not walked.
    if (!dotted.hasDot())
        return -1;
    for (int i = 0; i < RuleCount; ++i)
        if (matches(Rules[i], dotted, withExceptions))
            return i;
    return -1;
}

QString picturePath(int rule)
{
    return QLatin1String(rule < 0 ? PlainFilePicture : Rules[rule].picture);
}

// One icon per picture and size, made on first use: a result can list a
// hundred thousand files (GUI thread only).
QIcon ruleIcon(int rule, int size)
{
    static QHash<int, QIcon> cache;
    // Rule -1 at size 48 gives key 48, rule 0 at size 64 gives 320; keys stay distinct while size
    // is below 256.
    const int key = (rule + 1) * 256 + size;
    const auto found = cache.constFind(key);
    if (found != cache.constEnd())
        return *found;
    QIcon icon;
    // The file is not read here, so a missing resource still yields an icon, cached like any
    // other.
    icon.addFile(picturePath(rule), QSize(size, size), QIcon::Normal, QIcon::Off);
    cache.insert(key, icon);
    return icon;
}

} // namespace

QString IconPathForFileName(const QString &name)
{
    // With the .CRW, .CR2 and .CWK exception applied.
    return picturePath(ruleIndex(name, true));
}

QString IconPathForFoundFileName(const QString &name)
{
    // Without the exception, unlike IconPathForFileName.
    return picturePath(ruleIndex(name, false));
}

QIcon IconForFileName(const QString &name)
{
    // 48-pixel icon, with the exception applied.
    return ruleIcon(ruleIndex(name, true), 48);
}

// 64-pixel icon, without the exception.
QIcon FoundFileIcon(const QString &name)
{
    return ruleIcon(ruleIndex(name, false), 64);
}

const QIcon &FolderIcon()
{
    // Built once on first call and shared by every caller through the returned reference.
    static const QIcon icon(QStringLiteral(":/images/img_Folder.png"));
    return icon;
}
