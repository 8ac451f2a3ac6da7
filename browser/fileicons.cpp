#include "browser/fileicons.h"

#include <QHash>

namespace {

struct IconRule {
    const char *tests[3];       // up to three texts, unused ones null
    const char *picture;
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

bool matches(const IconRule &rule, const QString &upper)
{
    if (rule.notForRawOrCwk
        && (upper.contains(QLatin1String(".CRW")) || upper.contains(QLatin1String(".CR2"))
            || upper.contains(QLatin1String(".CWK"))))
        return false;
    for (const char *test : rule.tests)
        if (test && upper.contains(QLatin1String(test)))
            return true;
    return false;
}

} // namespace

QString IconPathForFileName(const QString &name)
{
    const QString upper = name.toUpper();
    for (const IconRule &rule : Rules)
        if (matches(rule, upper))
            return QLatin1String(rule.picture);
    return QLatin1String(PlainFilePicture);
}

QIcon IconForFileName(const QString &name)
{
    // A result can list a hundred thousand files: one icon per picture.
    static QHash<QString, QIcon> cache;
    const QString path = IconPathForFileName(name);
    const auto found = cache.constFind(path);
    if (found != cache.constEnd())
        return *found;
    QIcon icon;
    icon.addFile(path, QSize(48, 48), QIcon::Normal, QIcon::Off);
    cache.insert(path, icon);
    return icon;
}
