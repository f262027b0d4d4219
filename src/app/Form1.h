#pragma once

#include "app/CommonDialog.h"
#include "app/Skin.h"
#include "check/CheckResult.h"
#include "report/ErrorReport.h"
#include "scan/ScanProblems.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QGroupBox;
class QMenu;
class QMimeData;
class QPushButton;

namespace vardenix {

class ArchiveLister;

class Intake;
class OrderedCheck;
struct RunOptions;
class Validation;
class ListView;
struct ListItem;
class Platform;
class ProgressBar;
class Splash;

// Window pointer shapes: one value for the whole window and its controls.
namespace Pointer {
inline constexpr int Default = 0;
inline constexpr int Hourglass = 11;
inline constexpr int Custom = 99;
} // namespace Pointer

// The main window: its controls, the start-up sequence and the handlers.
class Form1 : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        // The folder that holds the application's optional files; empty
        // means the folder of the executable.
        QString appFolder;
        // Replaces the splash step of start-up (tests look at the window's
        // state at that moment); empty means the real splash.
        std::function<void(Form1 &)> splash;
        // Threads that check files ahead of "Start Checking"'s steps: one
        // per core when negative; 0 checks each file at its own step on the
        // window's thread, one at a time.
        int checkWorkers = -1;
        // The program whose processes check the files, so that a file that
        // crashes or hangs its check never takes the window down:
        // vardenix-check beside this program when empty. Where it cannot be
        // started, the threads check the files themselves.
        QByteArray checkingProgram;
        // Whether files are checked in such processes at all (the program
        // decides it once from its environment); false checks them on the
        // window's worker threads.
        bool checkProcesses = true;
    };

    explicit Form1(Platform &platform);
    Form1(Platform &platform, Options options);
    ~Form1() override;

    Platform &platform() const { return m_platform; }
    QString appFolder() const { return m_appFolder; }

    // The window's pointer shape: Pointer::Default, Hourglass or Custom.
    void setMousePointer(int shape);
    int mousePointer() const { return m_mousePointer; }
    bool hasCustomPointer() const { return m_customPointer.has_value(); }
    const SkinFramework &skin() const { return SkinFramework1; }
    Splash *splashWindow() const { return m_splashWindow.get(); }
    bool isValidating() const { return m_validationRunning; }
    bool isScanning() const { return m_scanRunning; }

    // The controls, by their designer names.
    ListView *ListView1 = nullptr;
    ListView *ListView2 = nullptr;
    ListView *ListView3 = nullptr;
    QPushButton *PushButton1 = nullptr;
    QPushButton *PushButton2 = nullptr;
    QPushButton *PushButton3 = nullptr;
    QPushButton *PushButton4 = nullptr;
    QPushButton *PushButton5 = nullptr;
    QPushButton *PushButton6 = nullptr;
    QPushButton *PushButton7 = nullptr;
    QPushButton *PushButton8 = nullptr;
    QPushButton *PushButton9 = nullptr;
    QPushButton *PushButton11 = nullptr;
    QGroupBox *Frame1 = nullptr;
    QCheckBox *Check1 = nullptr;
    // "Validate against DTD or schema", beside Check1 in the option frame.
    QCheckBox *Check2 = nullptr;
    ProgressBar *ProgressBar1 = nullptr;

public Q_SLOTS:
    // "Add XML File(s)": files chosen in the open dialog join the queue.
    void PushButton5_Click();
    // "Add All XML File(s) In Folder": every file of one extension in a folder tree.
    void PushButton3_Click();
    // Files and folders dragged onto the queue.
    void ListView1_OLEDragOver(const QMimeData *dragged, Qt::DropAction *effect);
    void ListView1_OLEDragDrop(const QMimeData *dragged);

    // Files and folders given when the program starts (its command line, a
    // file manager's "Open With"): queued just after, exactly as a drop.
    void queueAsDropped(const QStringList &paths);

    // The menu of a list's item (right click, or the Menu key): open the
    // file, open it at its error, show it in its folder, copy its path or
    // its error. Beyond what the window was first drawn with; nothing
    // described changes.
    void showItemMenu(ListView *list, int position, const QPoint &globalPos);
    // The menu last shown (its actions are named "Open", "OpenAtError",
    // "ShowInFolder", "CopyPath", "CopyError"); null before the first.
    QMenu *itemMenu() const { return m_itemMenu; }

    // "Clear List" under each list.
    void PushButton11_Click();
    void PushButton9_Click();
    void PushButton2_Click();

    // Removal of the selected item by double-click and by the Delete key.
    void ListView1_DblClick();
    void ListView2_DblClick();
    void ListView3_DblClick();
    void ListView1_KeyDown(int keyCode, int shift);
    void ListView2_KeyDown(int keyCode, int shift);
    void ListView3_KeyDown(int keyCode, int shift);

    // "Save Results" under the valid list and under the invalid list.
    void PushButton6_Click();
    void PushButton1_Click();
    // "Load Sample/Example Files" and "Help".
    void PushButton7_Click();
    void PushButton8_Click();
    // "Start Checking": every file of the queue into the valid or invalid list.
    void PushButton4_Click();
    // The option box stores its state at once.
    void Check1_Click();
    void Check2_Click();

    // Pointer feedback: the hand over the buttons, the arrow over the
    // window, the frame and the lists; neither replaces the hourglass.
    void PushButton8_MouseMove();
    void PushButton5_MouseMove();
    void PushButton3_MouseMove();
    void PushButton11_MouseMove();
    void PushButton7_MouseMove();
    void PushButton4_MouseMove();
    void PushButton6_MouseMove();
    void PushButton9_MouseMove();
    void PushButton1_MouseMove();
    void PushButton2_MouseMove();
    void Form_MouseMove();
    void Frame1_MouseMove();
    void ListView1_MouseMove();
    void ListView2_MouseMove();
    void ListView3_MouseMove();

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createControls();
    void createLists();
    void createButtons();
    void createOptionFrame();
    void setTabOrder();
    // Names and descriptions a screen reader reads (captions stay as they
    // are), the lists' counts kept in their descriptions, and F6 / Shift+F6
    // between the three lists.
    void describeForAssistiveTechnology();
    void describeList(ListView *list);
    void moveBetweenLists(int step);
    void connectHandlers();
    void connectPointerFeedback();
    void hoverSets(int shape);

    void Form_Load();
    void Form_Unload();
    void ApplySkin();
    void loadHandPointer();

    // The guard of one of the window's handlers, tagged with its name.
    StepGuard handlerGuard(const QString &handler) const;
    // For the folder walk: lets events run, then says whether the window is still open.
    KeepGoing keepGoing() const;

    void addDroppedPaths(const QStringList &paths);
    void queueFile(const QString &path);
    // Runs `take` on an intake that queues what it finds; the folders it
    // could not read.
    ScanProblems queueThrough(const std::function<void(Intake &)> &take);
    QString archiveInstead(const QString &path, const QString &action);
    void openItem(const QString &path);
    void openItemAtError(const ListItem &item, const QString &path);
    void showItemInFolder(const QString &path);
    void copyItemError(const ListItem &item);
    void saveResults(ListView *list, const QString &handler);
    CheckResult checkedAhead(OrderedCheck &ahead, qsizetype index, const QString &path);
    // What "Start Checking" and the listing of a dropped archive ask of the
    // checks, from the window's settings now.
    RunOptions runOptions() const;
    // Checks `paths` on worker threads ahead of "Start Checking"'s steps.
    std::unique_ptr<OrderedCheck> checkingAhead(const QStringList &paths, Validation &validation,
                                                const RunOptions &options);
    // The program whose processes check and list, empty for the launcher's
    // fork; nothing where the window's own threads do it.
    std::optional<QByteArray> checkingProgramToUse() const;

    QPushButton *makeButton(const char *name, const QString &caption, int left, int top, int width,
                            int height);

    Platform &m_platform;
    QString m_appFolder;
    std::function<void(Form1 &)> m_splash;
    int m_checkWorkers = -1;
    QByteArray m_checkingProgram;
    bool m_checkProcesses = true;
    // Lists the archives queued, in a checking process (made when first needed).
    std::unique_ptr<ArchiveLister> m_lister;
    // Folders added to the queue, as a folder named to vardenix-check: the
    // hints of the documents below them may read below them.
    QStringList m_queuedFolders;
    SkinFramework SkinFramework1;
    std::optional<QCursor> m_customPointer;
    std::unique_ptr<Splash> m_splashWindow;
    int m_mousePointer = Pointer::Default;
    bool m_validationRunning = false;
    bool m_scanRunning = false;
    bool m_saveRunning = false;
    QHash<QObject *, void (Form1::*)()> m_moveHandlers;
    QMenu *m_itemMenu = nullptr;
    // Centred again once the window manager has framed the window.
    bool m_awaitingFrame = false;
    QElapsedTimer m_shownAt;

public:
    CommonDialog CommonDialog1;
};

} // namespace vardenix
