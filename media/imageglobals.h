// Program-wide state of image creation, shared by the image creation page,
// the image progress page, the image creation thread and the recovery-from-
// image page.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>

// The chosen range: its first sector and the sector after its last.
extern uint64_t ImageStartSector;
extern uint64_t ImageEndSector;
// The same range as decimal text, handed to the thread before its job (set
// under the thread's mutex) and cleared at the end of the job.
extern QString ImageStartSectorText;
extern QString ImageEndSectorText;
// Set by the image thread when a write of the image (data, trailer or the
// close) failed; cleared at the start of every job.
extern std::atomic<uint8_t> ImageWriteFailed;
// The progress page serves image creation.
extern std::atomic<uint8_t> CreateImageMode;
// The path of the image being made.
extern QString LastImagePath;
