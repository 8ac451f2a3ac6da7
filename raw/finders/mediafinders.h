// Size finders of the audio and movie formats (see sizefinder.h for the
// contract). Each measures a file from its own structure: frames, chunks,
// pages, boxes or header objects, walked forward from the file's first byte.
#pragma once

#include "raw/finders/sizefinder.h"

#include <cstdint>

// mp3.cpp: MPEG audio Layer III with or without ID3v2, Xing, APE and ID3v1 tags.
bool FindMp3Size(SizeFinderContext &ctx);
// The APE and ID3v1 tags that start at total (bytes from the file's start):
// adds their sizes to total and takes the title from them. True when at least
// one tag starts there.
bool ReadMp3TitleTag(SizeFinderContext &ctx, uint64_t &total);

// audio.cpp: RIFF WAVE, AIFF and AIFF-C, Sun/NeXT audio, standard MIDI files
// and Reason songs.
bool FindWavSize(SizeFinderContext &ctx);
bool FindAiffSize(SizeFinderContext &ctx);
bool FindAuSize(SizeFinderContext &ctx);
bool FindMidiSize(SizeFinderContext &ctx);
bool FindRpsSize(SizeFinderContext &ctx);

// ogg.cpp: Ogg pages, titled from the Vorbis comment header.
bool FindOggSize(SizeFinderContext &ctx);

// quicktime.cpp: QuickTime movies and ISO media files (variant by major brand:
// 0 MP4, 1 M4A, 2 M4V, 3 3GP).
bool FindMovSize(SizeFinderContext &ctx);
bool FindMp4Size(SizeFinderContext &ctx);

// asf.cpp: Windows Media files (variant 0 with video, 1 audio only).
bool FindAsfSize(SizeFinderContext &ctx);

// avi.cpp: RIFF AVI.
bool FindAviSize(SizeFinderContext &ctx);
