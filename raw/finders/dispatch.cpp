// The dispatch table: one row per HeaderFile.cfg position, in order. A finder
// family adds its functions by including its header and filling its rows;
// rows still null give their files the row's default size.
//
// The table is written out here rather than filled by static registration
// objects in each finder file: the engine is a static library, and a file that
// nothing else references would be left out of the link with its registration.

#include "raw/finders/dispatch.h"
#include "raw/finders/mediafinders.h"

#include "raw/finders/camera.h"
#include "raw/finders/jpeg.h"
#include "raw/finders/picture.h"
#include "raw/finders/tiff.h"
#include "raw/finders/tiffraw.h"

#include <array>

namespace {

const std::array<SizeFinderEntry, DispatchPositions> BuiltInFinders = {{
    /*  0 NEF        FindNefSize      */ {FindNefSize, 0, false},
    /*  1 NEF        FindNefSize      */ {FindNefSize, 0, false},
    /*  2 CRW        FindCrwSize      */ {FindCrwSize, 0, false},
    /*  3 CR2        FindCr2Size      */ {FindCr2Size, 0, false},
    /*  4 ORF        FindOrfSize      */ {FindOrfSize, 0, false},
    /*  5 SR2        FindSr2Size      */ {FindSr2Size, 0, false},
    /*  6 K25        FindKodakSize    */ {FindKodakSize, 1, false},
    /*  7 KDC        FindKodakSize    */ {FindKodakSize, 3, false},
    /*  8 DCR        FindKodakSize    */ {FindKodakSize, 2, false},
    /*  9 RAF        FindRafSize      */ {FindRafSize, 0, false},
    /* 10 MRW        FindMrwSize      */ {FindMrwSize, 0, false},
    /* 11 PEF        FindPefSize      */ {FindPefSize, 0, false},
    /* 12 X3F        FindX3fSize      */ {FindX3fSize, 0, false},
    /* 13 JPEG       FindJpegSize     */ {FindJpegSize, 0, false},
    /* 14 TIFF       FindTiffSize     */ {FindTiffSize, 0, false},
    /* 15 TIFF       FindTiffSize     */ {FindTiffSize, 0, false},
    /* 16 BMP        FindBmpSize      */ {FindBmpSize, 0, false},
    /* 17 GIF        FindGifSize      */ {FindGifSize, 0, false},
    /* 18 PNG        FindPngSize      */ {FindPngSize, 0, false},
    /* 19 default size                */ {nullptr, 0, false},
    /* 20 default size                */ {nullptr, 0, false},
    /* 21 WAV        FindWavSize      */ {FindWavSize, 0, false},
    /* 22 MOV        FindMovSize      */ {FindMovSize, 0, true},
    /* 23 MOV        FindMovSize      */ {FindMovSize, 0, true},
    /* 24 MOV        FindMovSize      */ {FindMovSize, 0, true},
    /* 25 AVI        FindAviSize      */ {FindAviSize, 0, true},
    /* 26 WMV        FindAsfSize      */ {FindAsfSize, 0, false},
    /* 27 MP4        FindMp4Size      */ {FindMp4Size, 0, true},
    /* 28 MP3        FindMp3Size      */ {FindMp3Size, 0, true},
    /* 29 MP3        FindMp3Size      */ {FindMp3Size, 0, true},
    /* 30 AIFF       FindAiffSize     */ {FindAiffSize, 0, false},
    /* 31 RPS        FindRpsSize      */ {FindRpsSize, 0, true},
    /* 32 default size                */ {nullptr, 0, false},
    /* 33 default size                */ {nullptr, 0, false},
    /* 34 MIDI       FindMidiSize     */ {FindMidiSize, 0, true},
    /* 35 M4A        FindMp4Size      */ {FindMp4Size, 1, true},
    /* 36 AU         FindAuSize       */ {FindAuSize, 0, false},
    /* 37 OGG        FindOggSize      */ {FindOggSize, 0, true},
    /* 38 WMA        FindAsfSize      */ {FindAsfSize, 1, false},
    /* 39 default size                */ {nullptr, 0, false},
    /* 40 default size                */ {nullptr, 0, false},
    /* 41 default size                */ {nullptr, 0, false},
    /* 42 default size                */ {nullptr, 0, false},
    /* 43 default size                */ {nullptr, 0, false},
    /* 44 default size                */ {nullptr, 0, false},
    /* 45 default size                */ {nullptr, 0, false},
    /* 46 default size                */ {nullptr, 0, false},
    /* 47 DNG        FindTiffRawSize  */ {FindTiffRawSize, 0, false},
    /* 48 DNG        FindTiffRawSize  */ {FindTiffRawSize, 0, false},
    /* 49 ERF        FindTiffRawSize  */ {FindTiffRawSize, 2, false},
    /* 50 ARW        FindMinoltaTiffSize */ {FindMinoltaTiffSize, 0, false},
    /* 51 DCR        FindKodakTiffSize   */ {FindKodakTiffSize, 0, false},
    /* 52 M4V        FindMp4Size      */ {FindMp4Size, 2, true},
    /* 53 3GP        FindMp4Size      */ {FindMp4Size, 3, true},
}};

std::array<SizeFinderEntry, DispatchPositions> &activeFinders()
{
    static std::array<SizeFinderEntry, DispatchPositions> table = BuiltInFinders;
    return table;
}

} // namespace

const SizeFinderEntry *SizeFinderFor(uint32_t formatId)
{
    if (formatId >= DispatchPositions)
        return nullptr;
    return &activeFinders()[formatId];
}

void OverrideSizeFinder(uint32_t formatId, SizeFinder finder, bool passesSkipFlag, uint32_t variant)
{
    if (formatId < DispatchPositions)
        activeFinders()[formatId] = {finder, variant, passesSkipFlag};
}

void RestoreSizeFinders()
{
    activeFinders() = BuiltInFinders;
}
