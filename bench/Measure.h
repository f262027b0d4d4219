#pragma once

// Timing and memory of programs that benchmarks run, and what the machine
// allows two threads to gain.

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <thread>

namespace vardenix::bench {

inline double runQuiet(const QString &program, const QStringList &arguments,
                       const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    process.waitForFinished(-1);
    return timer.nsecsElapsed() / 1e9;
}

// The environment with `name` set to `value`.
inline QProcessEnvironment environmentWith(const QString &name, const QString &value)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(name, value);
    return environment;
}

// What two threads of plain arithmetic gain over one on this machine right
// now: the ceiling for any -j 2 figure (virtual cores may share a physical one).
inline double machineScaling()
{
    const auto spin = [] {
        volatile unsigned long x = 0;
        for (unsigned long i = 0; i < 200000000UL; ++i)
            x = x + i * i;
    };
    double one = 1e300;
    double two = 1e300;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer timer;
        timer.start();
        spin();
        spin();
        one = std::min(one, timer.nsecsElapsed() / 1e9);
        timer.restart();
        std::thread other(spin);
        spin();
        other.join();
        two = std::min(two, timer.nsecsElapsed() / 1e9);
    }
    return one / two;
}

// Runs a command to its end, output discarded; its wall time and the peak
// resident memory read from its /proc entry while it runs.
struct Measured
{
    double seconds = 0;
    long peakKb = 0;
};

inline Measured runMeasured(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    process.waitForStarted();
    Measured m;
    const QString status = QStringLiteral("/proc/%1/status").arg(process.processId());
    while (!process.waitForFinished(5)) {
        QFile file(status);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                m.peakKb = std::max(m.peakKb, line.mid(6).trimmed().split(' ').first().toLong());
        }
    }
    m.seconds = timer.nsecsElapsed() / 1e9;
    return m;
}

} // namespace vardenix::bench
