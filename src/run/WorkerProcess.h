#pragma once

#include "run/WorkerProtocol.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <atomic>

namespace vardenix {

// How a run starts a checking process: the program (a path the system
// takes as it is; the launcher's fork where there is one) and the run's
// options, which it is sent first.
struct WorkerLaunch
{
    QByteArray program;
    RunOptions options;
};

// One checking process and the two pipes to it: paths go in on its
// descriptor 3, results come out on its descriptor 4. Its standard input
// and error are the run's. On its descriptor 5 it shares one counter with
// the run: how many files it has begun to check, which it counts before
// each without a word over the pipe. The process sends its results in
// batches; when it ends before it sent them all, the counter tells which
// file it was on and which were done but not reported. It ends itself when the run ends, however the
// run ends (the system kills it when the thread that started it is gone).
class WorkerProcess
{
public:
    WorkerProcess() = default;
    ~WorkerProcess();
    WorkerProcess(const WorkerProcess &) = delete;
    WorkerProcess &operator=(const WorkerProcess &) = delete;

    // To be called once on each thread that watches processes, before the
    // first start().
    static void ignoreBrokenPipesOnThisThread();

    // Starts the process and waits until it says it is ready; false, with
    // the reason, when it cannot be started or ends first.
    bool start(const WorkerLaunch &launch, QString &why);
    bool running() const { return m_pid > 0; }
    // Still there (false once it has ended, whether or not it was collected).
    bool alive();

    // Queues bytes for the process; they go out while wait() runs.
    void send(const QByteArray &bytes) { m_pending.append(bytes); }

    enum class Event { Frames, Timeout, Ended };
    // Writes what is queued and waits up to `ms` milliseconds for bytes
    // from the process; Ended when its pipe closed or it wrote what is not
    // a frame (it is then killed). Whole frames are in reader().
    Event wait(int ms);
    FrameReader &reader() { return m_reader; }

    // Kills the process (if still there) and collects it. Returns how it
    // ended: the signal that ended it (0 for none).
    int end();
    // Files the process has begun to check since it started, where it
    // shares the counter (counts()).
    quint64 begun() const;
    bool counts() const { return m_counter != nullptr; }

    // The signal that ended the process last collected; its exit status.
    int endSignal() const { return m_signal; }
    // Whether the process went with its launcher (which stopped answering
    // and was ended, or was killed): how it ended is not known, and the
    // file it was on deserves another check.
    bool lostWithLauncher() const { return m_lostWithLauncher; }
    int exitStatus() const { return m_status; }
    // How the process ended, in the words of every record that says so:
    // "crashed (SIGSEGV)", "crashed (exit status 3)".
    QString howItEnded() const;

private:
    void closePipes();
    void releaseCounter();
    static pid_t launcherStart(int toWorker, int fromWorker, int counter, int &pidfd);
    static bool launcherCollect(pid_t pid, int &status);
    bool writeSome();
    bool greeted(const RunOptions &options, QString &why);

    pid_t m_pid = -1;
    bool m_launched = false; // made by the launcher, which collects it
    int m_pidfd = -1;        // the launcher's child, as a descriptor
    bool m_lostWithLauncher = false;
    int m_toWorker = -1;   // our end of the process's descriptor 3
    int m_fromWorker = -1; // our end of the process's descriptor 4
    void *m_counter = nullptr; // the shared counter's page
    QByteArray m_pending;
    qsizetype m_written = 0;
    FrameReader m_reader;
    int m_signal = 0;
    int m_status = 0;
};

// Forks, from a program's main() while it has no other thread, the
// launcher that makes the checking processes of its runs by fork() (each
// then runs `workerMain` with its parent's pid); without it, they are
// started by exec() of WorkerLaunch::program.
void startWorkerLauncher(int (*workerMain)(pid_t parent));
// Whether this program has the launcher.
bool workerLauncherRunning();
// Ends the launcher and collects it, when the program is done with it (a
// launcher left behind would stay a zombie while the program runs on).
void stopWorkerLauncher();

// Opens /dev/null on each of standard input, output and error that is
// closed, before the program opens anything else: a descriptor the program
// opens itself (a launcher's socket, a pipe to a checking process) must
// never become one of the three, where a stray print would write into it.
// Output and error get /dev/null for reading only, so that a report
// written there fails with an error instead of vanishing.
void openClosedStandardStreams();
// Whether standard input (0), output (1) or error (2) was closed when the
// program started.
bool standardStreamWasClosed(int fd);

// Fits the program to the limits it was started under: raises the limit
// on open descriptors as far as the system lets it (a check holds a
// document, its schema and the files they include at once), and under a
// limit on address space keeps the C library from reserving a heap for
// each thread.
void fitToProcessLimits();
// The limit on open descriptors now in force.
quint64 descriptorLimit();

// The counter a checking process shares with its run (descriptor 5), or
// null when it was not given one.
std::atomic<quint64> *sharedProgressCounter();

// The name of a signal as people know it ("SIGSEGV").
QString signalName(int signal);

} // namespace vardenix
