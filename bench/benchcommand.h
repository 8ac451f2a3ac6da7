// Subcommands of mzbench register themselves here; output helpers shared by them.
#pragma once

#include "media/hfsdate.h"

#include <QString>
#include <QStringList>
#include <cstdint>

struct BenchCommand {
    const char *name;
    const char *usage;
    int (*run)(const QStringList &args);   // args after the subcommand's name
};

// A static BenchCommandRegistration in a subcommand's file adds it.
struct BenchCommandRegistration {
    explicit BenchCommandRegistration(const BenchCommand &command);
};

// One "figure: NAME VALUE UNIT" line.
void PrintFigure(const QString &name, double value, const QString &unit);
void PrintFigure(const QString &name, uint64_t value, const QString &unit);

// One tab-separated line per item of ResultItemList: kind, path from the
// volume root, data size, resource size, modification and creation dates as
// ISO text in local time, start sector (raw finds; "-" otherwise).
void PrintResultItems();

// An HFS date of the given clock as ISO text in local time ("-" for 0).
QString HfsDateIso(uint32_t seconds, HfsClock clock);

// The value of "--name VALUE" in args (and removes both), or fallback.
QString TakeOption(QStringList &args, const QString &name, const QString &fallback = QString());
bool TakeFlag(QStringList &args, const QString &name);
