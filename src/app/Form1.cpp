#include "app/Form1.h"

#include "app/AppFiles.h"
#include "app/AppIcon.h"
#include "app/Colors.h"
#include "app/CommonDialog.h"
#include "app/CursorFile.h"
#include "app/ProgressBar.h"
#include "app/SettingsKeys.h"
#include "app/Splash.h"
#include "app/Twips.h"
#include "archive/ArchiveNames.h"
#include "run/ArchiveLister.h"
#include "export/RecordFormat.h"
#include "export/ResultFile.h"
#include "lists/Drop.h"
#include "lists/ListView.h"
#include "paths/NativePath.h"
#include "paths/FileSystem.h"
#include "paths/NameText.h"
#include "platform/Platform.h"
#include "platform/ProductInfo.h"
#include "platform/TextEditor.h"
#include "report/ErrorReport.h"
#include "samples/HelpText.h"
#include "scan/AddFolder.h"
#include "scan/FileToListview1.h"
#include "scan/Directory.h"
#include "check/DocumentCheck.h"
#include "run/Intake.h"
#include "run/OrderedCheck.h"
#include "run/CheckProcesses.h"
#include "schema/ProjectConfig.h"
#include "schema/Validation.h"
#include "validate/Validate2.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QMenu>
#include <QMimeDatabase>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

#include <unistd.h>
#include <QUrl>

namespace vardenix {

namespace {

// The module name that the error report gives for the window's handlers.
const QString kModule = QStringLiteral("Form1");

const QString kQueueHint = QStringLiteral(
    "Drag and drop files here. Double-click item to remove it. Move bar to right and out of window "
    "to reveal full names.");
const QString kResultHint = QStringLiteral(
    "Double-click item to remove it. Move bar to right and out of window to reveal full names.");

constexpr int kColumnWidthTwips = 7300;

constexpr int kDeleteKey = 46;

// The open and the save dialog alike: several files may be chosen, long names.
constexpr int kFileDialogFlags =
    CommonDialog::ReadOnly | CommonDialog::AllowMultiSelect | CommonDialog::Explorer | CommonDialog::LongNames;

// Marks a handler as at work for as long as it runs, whichever way it ends.
class BusyFlag
{
public:
    explicit BusyFlag(bool &flag) : m_flag(flag) { m_flag = true; }
    ~BusyFlag() { m_flag = false; }
    BusyFlag(const BusyFlag &) = delete;
    BusyFlag &operator=(const BusyFlag &) = delete;

private:
    bool &m_flag;
};

} // namespace

Form1::Form1(Platform &platform) : Form1(platform, Options()) {}

Form1::Form1(Platform &platform, Options options)
    // The window manager is told which buttons the title bar has (without
    // CustomizeWindowHint it draws its own set): no maximise button on a
    // window that cannot be resized.
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                           | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint
                           | Qt::MSWindowsFixedSizeDialogHint),
      m_platform(platform),
      m_appFolder(options.appFolder.isEmpty() ? findAppFolder(QCoreApplication::applicationDirPath())
                                              : options.appFolder),
      m_splash(std::move(options.splash)),
      m_checkWorkers(options.checkWorkers < 0 ? OrderedCheck::workersForThisMachine() : options.checkWorkers),
      m_checkingProgram(!options.checkingProgram.isEmpty()
                            ? options.checkingProgram
                            : nativePath(QCoreApplication::applicationDirPath() + QStringLiteral("/vardenix-check"))),
      m_checkProcesses(options.checkProcesses),
      CommonDialog1(platform, this)
{
    createControls();
    Form_Load();
}

Form1::~Form1() = default;

void Form1::createControls()
{
    setObjectName(QStringLiteral("Form1"));
    setFixedSize(twips(8040), twips(9555));
    setFont(arialBold(9));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    // Text on the white surfaces stays readable under a dark colour scheme.
    pal.setColor(QPalette::WindowText, readableOnWhite(pal.color(QPalette::WindowText)));
    setPalette(pal);
    setAutoFillBackground(true);

    createLists();
    createButtons();
    createOptionFrame();

    ProgressBar1 = new ProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(twips(120), twips(9030), twips(7800), twips(405));

    setTabOrder();
    describeForAssistiveTechnology();
    connectHandlers();
    connectPointerFeedback();
}

void Form1::createLists()
{
    const struct
    {
        ListView **member;
        const char *name;
        int top;
        const QString &hint;
    } lists[] = {
        {&ListView1, "ListView1", 615, kQueueHint},
        {&ListView2, "ListView2", 4680, kResultHint},
        {&ListView3, "ListView3", 6840, kResultHint},
    };
    for (const auto &l : lists) {
        auto *list = new ListView(this);
        list->setObjectName(QString::fromLatin1(l.name));
        list->setGeometry(twips(120), twips(l.top), twips(7800), twips(1575));
        list->setFont(arialBold(9));
        list->setHint(l.hint);
        *l.member = list;
    }
    ListView1->setAcceptsFileDrops(true);
}

QPushButton *Form1::makeButton(const char *name, const QString &caption, int left, int top, int width,
                               int height)
{
    auto *button = new QPushButton(caption, this);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(twips(left), twips(top), twips(width), twips(height));
    button->setFont(arialBold(11.25));
    QPalette pal = button->palette();
    pal.setColor(QPalette::Button, Qt::white);
    pal.setColor(QPalette::ButtonText, readableOnWhite(QApplication::palette().color(QPalette::ButtonText)));
    button->setPalette(pal);
    button->setAutoDefault(false);
    return button;
}

void Form1::createButtons()
{
    const QString clear = QStringLiteral("Clear List");
    const QString save = QStringLiteral("Save Results");
    PushButton8 = makeButton("PushButton8", QStringLiteral("Help"), 120, 120, 7800, 405);
    PushButton5 = makeButton("PushButton5", QStringLiteral("Add XML File(s)"), 120, 2280, 3840, 405);
    PushButton3 = makeButton("PushButton3", QStringLiteral("Add All XML File(s) In Folder"), 4080, 2280,
                             3840, 405);
    PushButton11 = makeButton("PushButton11", clear, 120, 2790, 3840, 405);
    PushButton7 = makeButton("PushButton7", QStringLiteral("Load Sample/Example Files"), 4080, 2790, 3840,
                             405);
    PushButton4 = makeButton("PushButton4", QStringLiteral("Start Checking"), 120, 4150, 7800, 405);
    PushButton6 = makeButton("PushButton6", save, 120, 6345, 3840, 405);
    PushButton9 = makeButton("PushButton9", clear, 4080, 6345, 3840, 405);
    PushButton1 = makeButton("PushButton1", save, 120, 8505, 3840, 405);
    PushButton2 = makeButton("PushButton2", clear, 4080, 8505, 3840, 405);
}

void Form1::createOptionFrame()
{
    Frame1 = new QGroupBox(QStringLiteral("Option For Invalid Results"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(twips(120), twips(3300), twips(7800), twips(735));
    QPalette white = Frame1->palette();
    white.setColor(QPalette::Window, Qt::white);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        white.setColor(role, readableOnWhite(white.color(role)));
    Frame1->setPalette(white);
    Frame1->setAutoFillBackground(true);

    Check1 = new QCheckBox(QStringLiteral("Show XML error message in invalid results"), Frame1);
    Check1->setObjectName(QStringLiteral("Check1"));
    Check1->setGeometry(twips(240), twips(300), twips(4215), twips(255));
    Check1->setPalette(white);
    // A button fills with its button colour; the box shows the window colour.
    Check1->setBackgroundRole(QPalette::Window);
    Check1->setAutoFillBackground(true);

    Check2 = new QCheckBox(QStringLiteral("Validate against DTD or schema"), Frame1);
    Check2->setObjectName(QStringLiteral("Check2"));
    Check2->setGeometry(twips(4560), twips(300), twips(3180), twips(255));
    Check2->setPalette(white);
    Check2->setBackgroundRole(QPalette::Window);
    Check2->setAutoFillBackground(true);
}

void Form1::setTabOrder()
{
    // The tab order of the control table. The frame and the progress bar hold
    // places in it but never take the focus, so the chain links the others.
    const QList<QWidget *> order = {ListView1,   PushButton5, PushButton3,  PushButton11,
                                    PushButton7, PushButton4, ListView2,    PushButton6,
                                    PushButton9, ListView3,   PushButton1,  PushButton2,
                                    Frame1,      Check1,      Check2,       ProgressBar1,
                                    PushButton8};
    QWidget *previous = nullptr;
    for (QWidget *w : order) {
        if (w->focusPolicy() == Qt::NoFocus)
            continue;
        if (previous)
            QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

void Form1::describeForAssistiveTechnology()
{
    const struct
    {
        QWidget *widget;
        const char *name;
        const char *description;
    } described[] = {
        {ListView1, "File queue", nullptr},
        {ListView2, "Valid files", nullptr},
        {ListView3, "Invalid files", nullptr},
        {PushButton8, "Help", "Shows how to use Vardenix"},
        {PushButton5, "Add XML File(s)", "Adds files to the file queue through an open dialog"},
        {PushButton3, "Add All XML File(s) In Folder", "Adds every file of a folder and its subfolders to the file queue"},
        {PushButton11, "Clear file queue", "Removes every file from the file queue"},
        {PushButton7, "Load Sample/Example Files", "Adds the bundled sample files to the file queue"},
        {PushButton4, "Start Checking", "Checks every file of the file queue; results go to the valid and the invalid files"},
        {PushButton6, "Save valid files", "Saves the list of valid files to a file"},
        {PushButton9, "Clear valid files", "Removes every file from the list of valid files"},
        {PushButton1, "Save invalid files", "Saves the list of invalid files, with their error records, to a file"},
        {PushButton2, "Clear invalid files", "Removes every file from the list of invalid files"},
        {Frame1, "Option For Invalid Results", "How invalid files are checked and listed"},
        {Check1, "Show XML error message in invalid results",
         "Each invalid file is listed with the parser's error record"},
        {Check2, "Validate against DTD or schema", "Files are also validated against their DTD or schema"},
        {ProgressBar1, "Checking progress", "How much of the file queue has been checked"},
    };
    for (const auto &d : described) {
        d.widget->setAccessibleName(QString::fromUtf8(d.name));
        if (d.description)
            d.widget->setAccessibleDescription(QString::fromUtf8(d.description));
    }
    for (ListView *list : {ListView1, ListView2, ListView3}) {
        describeList(list);
        QAbstractItemModel *model = list->model();
        const auto update = [this, list] { describeList(list); };
        connect(model, &QAbstractItemModel::rowsInserted, this, update);
        connect(model, &QAbstractItemModel::rowsRemoved, this, update);
        connect(model, &QAbstractItemModel::modelReset, this, update);
    }
    auto *next = new QShortcut(QKeySequence(Qt::Key_F6), this);
    connect(next, &QShortcut::activated, this, [this] { moveBetweenLists(1); });
    auto *previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F6), this);
    connect(previous, &QShortcut::activated, this, [this] { moveBetweenLists(-1); });
}

void Form1::describeList(ListView *list)
{
    const int n = list->count();
    const QString files = n == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(n);
    QString description;
    if (list == ListView1)
        description = QStringLiteral("%1 waiting to be checked").arg(files);
    else if (list == ListView2)
        description = QStringLiteral("%1 found valid").arg(files);
    else
        description = QStringLiteral("%1 not well-formed or not valid, each with its error record").arg(files);
    if (list->accessibleDescription() != description)
        list->setAccessibleDescription(description);
}

void Form1::moveBetweenLists(int step)
{
    const QList<ListView *> lists = {ListView1, ListView2, ListView3};
    qsizetype at = -1;
    for (qsizetype i = 0; i < lists.size(); ++i) {
        if (lists.at(i)->hasFocus())
            at = i;
    }
    const qsizetype to = at < 0 ? (step > 0 ? 0 : lists.size() - 1) : (at + step + lists.size()) % lists.size();
    lists.at(to)->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

void Form1::connectHandlers()
{
    connect(PushButton4, &QPushButton::clicked, this, &Form1::PushButton4_Click);
    connect(PushButton6, &QPushButton::clicked, this, &Form1::PushButton6_Click);
    connect(PushButton1, &QPushButton::clicked, this, &Form1::PushButton1_Click);
    connect(PushButton7, &QPushButton::clicked, this, &Form1::PushButton7_Click);
    connect(PushButton8, &QPushButton::clicked, this, &Form1::PushButton8_Click);
    connect(PushButton5, &QPushButton::clicked, this, &Form1::PushButton5_Click);
    connect(PushButton3, &QPushButton::clicked, this, &Form1::PushButton3_Click);
    connect(ListView1, &ListView::oleDragOver, this, &Form1::ListView1_OLEDragOver);
    connect(ListView1, &ListView::oleDragDrop, this, &Form1::ListView1_OLEDragDrop);
    connect(PushButton11, &QPushButton::clicked, this, &Form1::PushButton11_Click);
    connect(PushButton9, &QPushButton::clicked, this, &Form1::PushButton9_Click);
    connect(PushButton2, &QPushButton::clicked, this, &Form1::PushButton2_Click);
    connect(ListView1, &ListView::dblClick, this, &Form1::ListView1_DblClick);
    connect(ListView2, &ListView::dblClick, this, &Form1::ListView2_DblClick);
    connect(ListView3, &ListView::dblClick, this, &Form1::ListView3_DblClick);
    connect(ListView1, &ListView::keyDown, this, &Form1::ListView1_KeyDown);
    connect(ListView2, &ListView::keyDown, this, &Form1::ListView2_KeyDown);
    connect(ListView3, &ListView::keyDown, this, &Form1::ListView3_KeyDown);
    for (ListView *list : {ListView1, ListView2, ListView3}) {
        connect(list, &ListView::itemMenuRequested, this,
                [this, list](int position, const QPoint &at) { showItemMenu(list, position, at); });
    }
    // toggled, not clicked: restoring the option at start-up runs the handler too.
    connect(Check1, &QCheckBox::toggled, this, &Form1::Check1_Click);
    connect(Check2, &QCheckBox::toggled, this, &Form1::Check2_Click);
}

void Form1::connectPointerFeedback()
{
    const QList<std::pair<QWidget *, void (Form1::*)()>> surfaces = {
        {PushButton8, &Form1::PushButton8_MouseMove},   {PushButton5, &Form1::PushButton5_MouseMove},
        {PushButton3, &Form1::PushButton3_MouseMove},   {PushButton11, &Form1::PushButton11_MouseMove},
        {PushButton7, &Form1::PushButton7_MouseMove},   {PushButton4, &Form1::PushButton4_MouseMove},
        {PushButton6, &Form1::PushButton6_MouseMove},   {PushButton9, &Form1::PushButton9_MouseMove},
        {PushButton1, &Form1::PushButton1_MouseMove},   {PushButton2, &Form1::PushButton2_MouseMove},
        {Frame1, &Form1::Frame1_MouseMove},             {ListView1, &Form1::ListView1_MouseMove},
        {ListView2, &Form1::ListView2_MouseMove},       {ListView3, &Form1::ListView3_MouseMove},
    };
    setMouseTracking(true);
    for (const auto &[widget, handler] : surfaces) {
        QList<QWidget *> parts{widget};
        // A list is its item area and its column header as well.
        if (auto *list = qobject_cast<ListView *>(widget))
            parts << list->viewport() << list->header() << list->header()->viewport();
        for (QWidget *part : parts) {
            part->setMouseTracking(true);
            part->installEventFilter(this);
            // A move over a control is that control's alone: it never also
            // counts as a move over the window behind it.
            part->setAttribute(Qt::WA_NoMousePropagation);
            m_moveHandlers.insert(part, handler);
        }
    }
    // The option box and the progress bar have no handler of their own, and
    // moves over them leave the pointer as it is.
    for (QWidget *inert :
         {static_cast<QWidget *>(Check1), static_cast<QWidget *>(Check2), static_cast<QWidget *>(ProgressBar1)}) {
        inert->setMouseTracking(true);
        inert->setAttribute(Qt::WA_NoMousePropagation);
    }
}

bool Form1::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::CursorChange && m_mousePointer == Pointer::Hourglass) {
        auto *header = qobject_cast<QHeaderView *>(watched);
        if (header && header->cursor().shape() != Qt::WaitCursor)
            header->setCursor(Qt::WaitCursor);
    }
    if (event->type() == QEvent::MouseMove) {
        const auto handler = m_moveHandlers.constFind(watched);
        if (handler != m_moveHandlers.constEnd())
            (this->*handler.value())();
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::mouseMoveEvent(QMouseEvent *event)
{
    Form_MouseMove();
    QWidget::mouseMoveEvent(event);
}

// The hourglass of a long handler is never replaced by hovering.
void Form1::hoverSets(int shape)
{
    if (m_mousePointer == Pointer::Hourglass)
        return;
    setMousePointer(shape);
}

void Form1::PushButton8_MouseMove() { hoverSets(Pointer::Custom); }
void Form1::PushButton5_MouseMove() { hoverSets(Pointer::Custom); }
void Form1::PushButton3_MouseMove() { hoverSets(Pointer::Custom); }
void Form1::PushButton11_MouseMove() { hoverSets(Pointer::Custom); }
void Form1::PushButton7_MouseMove() { hoverSets(Pointer::Custom); }
void Form1::PushButton4_MouseMove() { hoverSets(Pointer::Custom); }
void Form1::PushButton6_MouseMove() { hoverSets(Pointer::Custom); }
void Form1::PushButton9_MouseMove() { hoverSets(Pointer::Custom); }
void Form1::PushButton1_MouseMove() { hoverSets(Pointer::Custom); }
void Form1::PushButton2_MouseMove() { hoverSets(Pointer::Custom); }
void Form1::Form_MouseMove() { hoverSets(Pointer::Default); }
void Form1::Frame1_MouseMove() { hoverSets(Pointer::Default); }
void Form1::ListView1_MouseMove() { hoverSets(Pointer::Default); }
void Form1::ListView2_MouseMove() { hoverSets(Pointer::Default); }
void Form1::ListView3_MouseMove() { hoverSets(Pointer::Default); }

// Start-up, in its fixed order, before the window is first shown.
void Form1::Form_Load()
{
    ApplySkin();
    CenterForm(this);
    loadHandPointer();
    if (m_splash) {
        m_splash(*this);
    } else {
        m_splashWindow = std::make_unique<Splash>(m_platform, m_appFolder);
        m_splashWindow->SplashShow();
    }
    setWindowTitle(applicationTitle());
    setWindowIcon(appIcon());

    const int columnWidth = twips(kColumnWidthTwips);
    ListView1->addColumn(QStringLiteral("XML File(s)"), columnWidth);
    ListView2->addColumn(QStringLiteral(" Valid XML File(s)"), columnWidth);
    ListView3->addColumn(QStringLiteral("Invalid XML File(s)"), columnWidth);

    // A stored value that is not a whole number leaves the box clear.
    bool ok = false;
    const int stored = m_platform.getSetting(settings::application(), settings::section(), settings::check1Key(),
                                             QStringLiteral("0"))
                           .trimmed()
                           .toInt(&ok);
    Check1->setChecked(ok && stored == 1);
    const int validate = m_platform.getSetting(settings::application(), settings::section(), settings::validateKey(),
                                               QStringLiteral("0"))
                             .trimmed()
                             .toInt(&ok);
    Check2->setChecked(ok && validate == 1);

    ListView1->setFocus(Qt::OtherFocusReason);
}

void Form1::ApplySkin()
{
    const QString skinFile = appFilePath(m_appFolder, QStringLiteral("/x/o.cjs"));
    if (!fileSystem().isFile(FilePath::fromText(skinFile)))
        return;

    const QColor buttonFace = QApplication::palette().color(QPalette::Button);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, buttonFace);
    setPalette(pal);
    // Frames, check boxes, option buttons and labels take the same colour;
    // push buttons, lists and the progress bar keep theirs.
    for (QWidget *child : findChildren<QWidget *>()) {
        if (qobject_cast<QGroupBox *>(child) || child->inherits("QCheckBox")
            || child->inherits("QRadioButton") || child->inherits("QLabel")) {
            QPalette childPal = child->palette();
            childPal.setColor(QPalette::Window, buttonFace);
            child->setPalette(childPal);
        }
    }

    SkinFramework1.LoadSkin(skinFile, QString());
    SkinFramework1.setApplyOptions(SkinFramework1.ApplyOptions() | 1);
    SkinFramework1.setAutoApplyNewWindows(true);
    SkinFramework1.setAutoApplyNewThreads(true);
    SkinFramework1.ApplyWindow(this);
}

void Form1::loadHandPointer()
{
    const QString cursorFile = appFilePath(m_appFolder, QStringLiteral("/HAND-M.CUR"));
    if (FileExists(cursorFile))
        m_customPointer = loadCursorFile(cursorFile);
}

void Form1::setMousePointer(int shape)
{
    m_mousePointer = shape;
    // A list's column header shows its own resize pointer over the divider;
    // while the hourglass is up, it shows the hourglass there too.
    for (ListView *list : {ListView1, ListView2, ListView3}) {
        if (shape == Pointer::Hourglass)
            list->header()->setCursor(Qt::WaitCursor);
        else
            list->header()->unsetCursor();
    }
    switch (shape) {
    case Pointer::Hourglass:
        setCursor(Qt::WaitCursor);
        break;
    case Pointer::Custom:
        if (m_customPointer)
            setCursor(*m_customPointer);
        else
            setCursor(Qt::ArrowCursor);
        break;
    default:
        unsetCursor();
        break;
    }
}

bool Form1::event(QEvent *event)
{
    // Start-up centres the window before a window manager has framed it, by
    // its inner size; once the frame is known (it arrives just after the
    // window is shown), the window is centred again by its outer size. Only
    // in the first seconds: a window the user moved stays where it is.
    switch (event->type()) {
    case QEvent::Show:
        if (!m_shownAt.isValid()) {
            m_awaitingFrame = true;
            m_shownAt.start();
        }
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowStateChange:
        if (m_awaitingFrame && frameGeometry().size() != geometry().size()) {
            m_awaitingFrame = false;
            if (m_shownAt.elapsed() < 3000)
                CenterForm(this);
        }
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void Form1::closeEvent(QCloseEvent *event)
{
    event->accept();
    Form_Unload();
}

void Form1::Form_Unload()
{
    m_platform.endApplication();
}

StepGuard Form1::handlerGuard(const QString &handler) const
{
    return StepGuard(m_platform, handlerTag(kModule, handler));
}

KeepGoing Form1::keepGoing() const
{
    return [&platform = m_platform] {
        platform.doEvents();
        return !platform.hasEnded();
    };
}

void Form1::PushButton11_Click()
{
    StepGuard guard = handlerGuard(QStringLiteral("PushButton11_Click"));
    guard.run(100, [this] {
        ListView1->clear();
        m_queuedFolders.clear();
    });
}

void Form1::PushButton9_Click()
{
    StepGuard guard = handlerGuard(QStringLiteral("PushButton9_Click"));
    guard.run(100, [this] { ListView2->clear(); });
}

void Form1::PushButton2_Click()
{
    StepGuard guard = handlerGuard(QStringLiteral("PushButton2_Click"));
    guard.run(100, [this] { ListView3->clear(); });
}

void Form1::ListView1_DblClick()
{
    // Nothing selected: nothing happens, without a word.
    ListView1->removeSelected();
}

void Form1::ListView2_DblClick()
{
    // Nothing selected: nothing happens, without a word.
    ListView2->removeSelected();
}

void Form1::ListView3_DblClick()
{
    // Nothing selected: nothing happens, without a word.
    ListView3->removeSelected();
}

void Form1::ListView1_KeyDown(int keyCode, int)
{
    if (keyCode == kDeleteKey)
        ListView1->removeSelected();
}

void Form1::ListView2_KeyDown(int keyCode, int)
{
    if (keyCode == kDeleteKey)
        ListView2->removeSelected();
}

void Form1::ListView3_KeyDown(int keyCode, int)
{
    if (keyCode == kDeleteKey)
        ListView3->removeSelected();
}

void Form1::PushButton5_Click()
{
    StepGuard guard = handlerGuard(QStringLiteral("PushButton5_Click"));
    guard.run(100, [&] { CommonDialog1.FileName.clear(); });
    guard.run(102, [&] {
        CommonDialog1.Flags = kFileDialogFlags;
    });
    guard.run(104, [&] {
        CommonDialog1.DialogTitle = QStringLiteral("Load List(s) - Hold Ctrl to select multiple list files");
    });
    guard.run(106, [&] { CommonDialog1.Filter = QStringLiteral("XML Files (*.xml)|*.xml"); });
    guard.run(108, [&] { CommonDialog1.ShowOpen(); });
    // The dialog hands over each chosen file's full path, in its order.
    QStringList chosen;
    guard.run(110, [&] { chosen = CommonDialog1.FileNames; });
    guard.run(112, [&] { setMousePointer(Pointer::Hourglass); });
    if (chosen.size() == 1) {
        QString path;
        guard.run(116, [&] { path = chosen.at(0); });
        guard.run(118, [&] { queueFile(path); });
    } else if (chosen.size() > 1) {
        const qsizetype first = 0;
        const qsizetype last = chosen.size() - 1;
        for (qsizetype i = first; i <= last && !guard.ended(); ++i) {
            QString path;
            guard.run(128, [&] { path = chosen.at(i); });
            guard.run(130, [&] { path.replace(QStringLiteral("//"), QStringLiteral("/")); });
            guard.run(132, [&] { queueFile(path); });
        }
    }
    guard.run(136, [&] { setMousePointer(Pointer::Default); });
}

void Form1::PushButton3_Click()
{
    // One folder scan at a time: a second one (this button, or a drop) while
    // the first is gathering folders is refused without a word.
    if (m_scanRunning)
        return;
    BusyFlag scanning(m_scanRunning);

    StepGuard guard = handlerGuard(QStringLiteral("PushButton3_Click"));
    QString extension;
    guard.run(100, [&] {
        extension = m_platform.inputBox(
            QStringLiteral("Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all "
                           "doc files, etc.)"),
            QString(), QStringLiteral("xml"));
    });
    if (extension.isEmpty())
        return;
    guard.run(104, [&] {
        m_platform.saveSetting(settings::application(), settings::section(), settings::extensionKey(), extension);
    });
    QString folder;
    guard.run(106, [&] { folder = PickFolder(m_platform, this, QStringLiteral("Please select folder:")); });
    if (folder.isEmpty() || guard.ended())
        return;
    guard.run(110, [&] { setMousePointer(Pointer::Hourglass); });
    QStringList collection;
    guard.run(112, [&] { collection.append(folder + QLatin1Char('/')); });
    if (!m_queuedFolders.contains(folder))
        m_queuedFolders.append(folder);
    ScanProblems problems;
    FolderListings listings;
    guard.run(114, [&] { AppendSubfolders(keepGoing(), collection, true, problems, &listings); });
    if (guard.ended())
        return;
    const int problemStep = problems.count > 0 ? 114 : 120;
    const QString pattern = QStringLiteral("*.") + extension;
    bool queueGrows = true;
    for (QString entry : std::as_const(collection)) {
        guard.run(118, [&] { entry.chop(1); });
        QStringList names;
        guard.run(120, [&] { names = ListFiles(entry, pattern, &problems, &listings); });
        for (const QString &name : std::as_const(names)) {
            if (name.startsWith(QLatin1Char('~')))
                continue;
            // A queue that cannot grow is reported once; the scan ends there.
            queueGrows = guard.run(128, [&] { ListView1->append(joinPath(entry, name)); });
            if (!queueGrows)
                break;
        }
        if (!queueGrows)
            break;
    }
    guard.run(132, [&] { setMousePointer(Pointer::Default); });
    // Folders that could not be listed: one report for the whole scan.
    if (problems.count > 0 && !guard.ended())
        ShowErrorReport(m_platform, problems.description(), handlerTag(kModule, QStringLiteral("PushButton3_Click")),
                        problemStep);
}

void Form1::ListView1_OLEDragOver(const QMimeData *dragged, Qt::DropAction *effect)
{
    if (m_scanRunning || !localFilePaths(dragged))
        *effect = Qt::IgnoreAction;
}

void Form1::ListView1_OLEDragDrop(const QMimeData *dragged)
{
    const std::optional<QStringList> paths = localFilePaths(dragged);
    if (!paths || m_scanRunning)
        return;
    // The drop is taken at once; the folders are searched just after, so the
    // file manager that sent it is not kept waiting.
    queueAsDropped(*paths);
}

void Form1::queueAsDropped(const QStringList &paths)
{
    if (paths.isEmpty() || m_scanRunning)
        return;
    m_scanRunning = true;
    QTimer::singleShot(0, this, [this, paths] { addDroppedPaths(paths); });
}

void Form1::addDroppedPaths(const QStringList &paths)
{
    BusyFlag scanning(m_scanRunning);

    ScanProblems problems;
    try {
        problems = queueThrough([&](Intake &intake) {
            for (const QString &path : paths) {
                if (m_platform.hasEnded())
                    return;
                // A folder is searched to any depth for every file (its
                // project may ask for its archives to be looked into); a
                // hidden folder, like anything else, joins the queue as it is.
                const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
                if (!name.startsWith(QLatin1Char('.')) && Directory::kindAt(path) == EntryKind::Folder) {
                    if (!m_queuedFolders.contains(path))
                        m_queuedFolders.append(path);
                    intake.takeFolder(path);
                } else {
                    intake.takeFile(path);
                }
            }
        });
    } catch (const RunError &e) {
        // The queue cannot grow: it keeps what it has, and the drop says so.
        if (!m_platform.hasEnded())
            ShowErrorReport(m_platform, e.description(), handlerTag(kModule, QStringLiteral("ListView1_OLEDragDrop")),
                            104);
        return;
    }
    if (problems.count > 0 && !m_platform.hasEnded())
        ShowErrorReport(m_platform, problems.description(),
                        handlerTag(kModule, QStringLiteral("ListView1_OLEDragDrop")), 102);
}

namespace {

// The queue, as what an intake finds goes: each file joins it as one item
// (while the window is open). What the command line would say goes unsaid:
// the window reports unreadable folders itself, and has no files of its own
// among those it checks.
class QueueSink final : public IntakeSink
{
public:
    QueueSink(ListView &queue, Platform &platform) : m_queue(queue), m_platform(platform) {}
    void file(const QString &path, PathOrigin) override
    {
        if (!m_platform.hasEnded())
            m_queue.append(path);
    }
    void root(const QString &) override {}
    void say(const QByteArray &) override {}
    void ownFileLeftOut(const QString &) override {}

private:
    ListView &m_queue;
    Platform &m_platform;
};

} // namespace

ScanProblems Form1::queueThrough(const std::function<void(Intake &)> &take)
{
    // Archives are listed in a checking process, as the files are checked:
    // an archive that crashes the parser costs its own record, never the
    // window.
    if (!m_lister)
        m_lister = std::make_unique<ArchiveLister>(runOptions(), checkingProgramToUse());
    QueueSink sink(*ListView1, m_platform);
    // Every file of a folder, whatever its name; an archive that holds no
    // XML joins as itself, with its warning. Configurations are read afresh
    // for each drop (the user may have changed one since the last).
    IntakeRules rules;
    rules.patterns = {QStringLiteral("*")};
    rules.projectChoice = false;
    rules.emptyArchivesEverywhere = true;
    auto finder = std::make_shared<ConfigFinder>();
    Intake intake(
        rules, [finder](const QString &folder, QString &error) { return finder->forFolder(folder, error); },
        *m_lister, sink, keepGoing());
    take(intake);
    return intake.problems();
}

// A file joins the queue; an archive (an EPUB, an ODF or OOXML document, a
// zip or a tar) as its XML parts, one item each, named ARCHIVE!/ENTRY, and
// as itself too when something keeps a part from being checked or it holds
// what is not checked (its result says what).
void Form1::queueFile(const QString &path)
{
    queueThrough([&](Intake &intake) { intake.takeFile(path); });
}

// For a part of an archive, which no other program can open where it is:
// the archive, after the user is told so; the path itself otherwise.
QString Form1::archiveInstead(const QString &path, const QString &action)
{
    const std::optional<ArchivePart> part = archivePartOf(path);
    if (!part)
        return path;
    m_platform.messageBox(QStringLiteral("%1 is inside the archive %2, which no other program opens in place: %3 "
                                         "the archive instead.")
                              .arg(displayName(pathFromNative(part->entry)), displayName(part->archive), action),
                          MsgBox::OkOnly | MsgBox::Information);
    return part->archive;
}

void Form1::PushButton6_Click()
{
    saveResults(ListView2, QStringLiteral("PushButton6_Click"));
}

void Form1::PushButton1_Click()
{
    saveResults(ListView3, QStringLiteral("PushButton1_Click"));
}

void Form1::saveResults(ListView *list, const QString &handler)
{
    // One save at a time: the other "Save Results" while this one lets
    // events through is refused without a word.
    if (m_saveRunning)
        return;
    BusyFlag saving(m_saveRunning);

    StepGuard guard = handlerGuard(handler);
    guard.run(106, [&] { CommonDialog1.FileName.clear(); });
    guard.run(108, [&] {
        CommonDialog1.Flags = kFileDialogFlags;
    });
    guard.run(110, [&] { CommonDialog1.DialogTitle = QStringLiteral("Save List"); });
    guard.run(112, [&] { CommonDialog1.Filter = QStringLiteral("Text Files (*.txt)|*.txt|All Files (*.*)|*.*|"); });
    guard.run(114, [&] { CommonDialog1.ShowSave(); });
    QString target;
    guard.run(116, [&] { target = CommonDialog1.FileName; });
    if (target.isEmpty() || guard.ended())
        return;
    int answer = MsgBox::No;
    guard.run(120, [&] {
        if (FileExists(target)) {
            answer = m_platform.messageBox(QStringLiteral("Are you sure you wish to overwrite ") + target
                                               + QStringLiteral(" ?"),
                                           MsgBox::YesNo);
        } else {
            answer = MsgBox::Yes;
        }
    });
    if (answer != MsgBox::Yes || guard.ended())
        return;
    guard.run(128, [&] { setMousePointer(Pointer::Hourglass); });

    // The list as it stands now is what gets written, whatever happens to
    // it while the save lets events through.
    const int count = list->count();
    QStringList records;
    records.reserve(count);
    for (int i = 1; i <= count; ++i)
        records.append(list->text(i));

    ResultFile file(target);
    // A target that cannot be written gets one report, and nothing is written.
    bool writing = guard.run(130, [&] {
        if (!file.open())
            throw RunError(file.errorString());
    });
    for (qsizetype i = 0; writing && i < records.size(); ++i) {
        guard.run(134, [&] { m_platform.doEvents(); });
        if (guard.ended())
            return; // the temporary file goes with `file`; the target is untouched
        // The last record also writes out everything still gathered, so a
        // disk that fills at the very end is reported with it.
        const bool last = i + 1 == records.size();
        writing = guard.run(136, [&] {
            if (!file.write(records.at(i)) || (last && !file.flush()))
                throw RunError(file.errorString());
        });
    }
    if (writing) {
        guard.run(140, [&] {
            if (!file.commit())
                throw RunError(file.errorString());
        });
    } else {
        file.discard();
    }
    guard.run(142, [&] { setMousePointer(Pointer::Default); });
}

void Form1::PushButton7_Click()
{
    StepGuard guard = handlerGuard(QStringLiteral("PushButton7_Click"));
    const QString valid1 = appFilePath(m_appFolder, QStringLiteral("/Samples/valid_sample1.xml"));
    const QString valid2 = appFilePath(m_appFolder, QStringLiteral("/Samples/valid_sample2.xml"));
    const QString invalid1 = appFilePath(m_appFolder, QStringLiteral("/Samples/invalid_sample1.xml"));
    const QString invalid2 = appFilePath(m_appFolder, QStringLiteral("/Samples/invalid_sample2.xml"));
    guard.run(100, [&] { ListView1->append(valid1); });
    guard.run(102, [&] { ListView1->append(valid2); });
    guard.run(104, [&] { ListView1->append(invalid1); });
    guard.run(106, [&] { ListView1->append(invalid2); });
    int answer = MsgBox::No;
    const bool asked = guard.run(108, [&] { answer = m_platform.messageBox(viewSamplesQuestion(), MsgBox::YesNo); });
    if (asked && answer != MsgBox::Yes)
        return;
    // In reverse order, so that the editor window opened last shows the first sample.
    const struct
    {
        int step;
        const QString &file;
    } opens[] = {{110, invalid2}, {112, invalid1}, {114, valid2}, {116, valid1}};
    for (const auto &o : opens) {
        guard.run(o.step, [&] {
            const EditorCommand editor = textEditorFor(m_platform, o.file);
            if (!m_platform.startProcess(editor.program, editor.arguments))
                throw RunError(QStringLiteral("The text editor (%1) could not be started.").arg(editor.program));
        });
    }
}

void Form1::PushButton8_Click()
{
    StepGuard guard = handlerGuard(QStringLiteral("PushButton8_Click"));
    QString address;
    guard.run(100, [&] { address = referencePageAddress(); });
    int answer = MsgBox::No;
    const bool asked = guard.run(102, [&] { answer = m_platform.messageBox(helpMessage(address), MsgBox::YesNo); });
    if (asked && answer != MsgBox::Yes)
        return;
    // Whether a browser opened is not looked at: no browser gives no message.
    guard.run(104, [&] { m_platform.openUrl(QUrl(address)); });
}

void Form1::PushButton4_Click()
{
    // A second "Start Checking" while a run lets events through is ignored.
    if (m_validationRunning)
        return;
    BusyFlag running(m_validationRunning);

    StepGuard guard = handlerGuard(QStringLiteral("PushButton4_Click"));
    int queued = 0;
    guard.run(100, [&] { queued = ListView1->count(); });
    if (queued <= 0) {
        guard.run(126, [&] { m_platform.messageBox(QStringLiteral("No XML(s) added."), MsgBox::OkOnly); });
        return;
    }
    guard.run(101, [&] { ListView2->clear(); });
    guard.run(188, [&] { ListView3->clear(); });
    guard.run(102, [&] { setMousePointer(Pointer::Hourglass); });

    // The run follows the queue's items, not their positions: every item
    // that is in the queue when the run reaches it is checked once, whatever
    // is removed or added before or after it while events run.
    qint32 bound = 0;
    qint32 i = 1;
    quint64 lastChecked = 0; // the number of the item checked last
    ListSnapshot queue;
    guard.run(104, [&] {
        bound = ListView1->count();
        queue = ListView1->listModel()->snapshot();
    });
    // Worker threads check the queue as it stands now, a few files ahead of
    // the step that records each one; every step below stays as it was.
    // A file is validated where its project's .vardenix.toml says so, as
    // vardenix-check does; with "Validate against DTD or schema" ticked
    // when the run starts, also against the schema it names itself. One
    // validation serves the run, compiling each schema once; a file no rule
    // covers and no hint is honoured for takes the plain check's way.
    const RunOptions options = runOptions();
    const auto validation = std::make_shared<Validation>(options.validation);
    const auto runCheck = [validation](const QString &path, const std::atomic<bool> *stop) {
        return validation->check(path, stop);
    };
    std::unique_ptr<OrderedCheck> ahead;
    if (m_checkWorkers > 0 && bound > 0)
        ahead = checkingAhead(queue.texts, *validation, options);
    // The loop's test: is there an item after the one checked last?
    const auto nextItem = [&] {
        i = ListView1->listModel()->positionAfter(lastChecked);
        bound = ListView1->count();
        return i <= bound;
    };
    while (!guard.ended() && nextItem()) {
        guard.run(106, [&] { m_platform.doEvents(); });
        // The events may have changed the queue: the run goes on from the
        // item after the one checked last, and ends at the end of the queue.
        if (guard.ended() || !nextItem())
            break;
        const quint64 id = ListView1->item(i).id;
        guard.run(108, [&] {
            ProgressBar1->setExactValue(static_cast<double>(i) / static_cast<double>(bound) * 100.0);
        });
        QString path;
        const bool havePath = guard.run(110, [&] { path = ListView1->text(i); });
        bool showError = false;
        guard.run(112, [&] { showError = Check1->isChecked(); });
        DocumentCheckFunction check = [&](const QString &file) { return runCheck(file, nullptr); };
        if (ahead) {
            const qsizetype index = queue.indexOf(id);
            check = [&, index](const QString &file) { return checkedAhead(*ahead, index, file); };
        }
        if (havePath && !guard.ended()) {
            if (showError)
                guard.run(114, [&] { ValidateXML2(m_platform, path, ListView2, ListView3, true, check); });
            else
                guard.run(116, [&] { ValidateXML2(m_platform, path, ListView2, ListView3, false, check); });
        }
        guard.run(118, [&] { lastChecked = id; });
    }
    guard.run(120, [&] { setMousePointer(Pointer::Default); });
    guard.run(122, [&] { ProgressBar1->setExactValue(0.0); });
    guard.run(124, [&] { m_platform.messageBox(QStringLiteral("Done."), MsgBox::OkOnly); });
}

// The workers hand the files to checking processes: a file that crashes or
// hangs its check costs its own result, never the window. The window sets
// no time limit; a project's configuration may.
std::unique_ptr<OrderedCheck> Form1::checkingAhead(const QStringList &paths, Validation &validation,
                                                   const RunOptions &options)
{
    return std::make_unique<OrderedCheck>(
        paths, m_checkWorkers,
        makeChecker([&validation](const QString &path, PathOrigin,
                                  const std::atomic<bool> &stop) { return validation.check(path, &stop); },
                    checkingProgramToUse() ? superviseChecks(*checkingProgramToUse(), validation, options) : nullptr),
        [this] { QMetaObject::invokeMethod(this, [] {}, Qt::QueuedConnection); });
}

RunOptions Form1::runOptions() const
{
    RunOptions options;
    options.validation.hints = Check2->isChecked();
    options.validation.roots = m_queuedFolders;
    // No time limit of the window's own (a project's configuration may set
    // one); each process's share of the machine's memory, as the command
    // line's.
    options.maxMemory = memoryPerProcess(m_checkWorkers);
    return options;
}

std::optional<QByteArray> Form1::checkingProgramToUse() const
{
    if (!m_checkProcesses)
        return std::nullopt;
    if (::access(m_checkingProgram.constData(), X_OK) == 0)
        return m_checkingProgram;
    if (workerLauncherRunning())
        return QByteArray();
    return std::nullopt;
}

// The result of the file at position `index` of the queue as the run found
// it (-1: a file queued since), made on a worker for this path. A check that
// is still under way after a moment lets the window's events through
// (painting, the close box, other buttons) until it is done; the window
// closing stops it.
CheckResult Form1::checkedAhead(OrderedCheck &ahead, qsizetype index, const QString &path)
{
    // Most results are ready when their turn comes: one turn of the lock.
    if (std::optional<CheckResult> ready = ahead.takeIfReady(index, path))
        return std::move(*ready);
    // About one painted frame: shorter checks are waited for as if they ran here.
    constexpr int kQuietWaitMs = 16;
    const OrderedCheck::Ticket ticket = ahead.request(index, path);
    if (!ahead.waitFor(ticket, kQuietWaitMs)) {
        while (!ahead.isReady(ticket)) {
            // The window closing ends the run; so does a run that stopped
            // itself (out of memory, or its checks failed), whose result
            // would never come.
            const bool ended = m_platform.hasEnded();
            if (ended || ahead.ranOutOfMemory() || !ahead.checkerFailure().isEmpty()) {
                ahead.stop();
                CheckResult stopped = CheckResult::validFile(path);
                stopped.verdict = Verdict::Malformed;
                stopped.failure = ended ? QStringLiteral("The window was closed.")
                                  : ahead.ranOutOfMemory() ? QStringLiteral("Out of memory")
                                                           : ahead.checkerFailure();
                return stopped;
            }
            // The worker posts an event when it is done, which ends this wait.
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
    }
    return ahead.take(ticket);
}

void Form1::showItemMenu(ListView *list, int position, const QPoint &globalPos)
{
    if (position < 1 || position > list->count())
        return;
    // The item as it is now, result and all: the menu acts on it even if the
    // list changes while the menu is open.
    const ListItem item = list->item(position);
    const QString path = item.result ? item.result->path : item.text;
    const bool invalidList = list == ListView3;
    if (m_itemMenu)
        m_itemMenu->deleteLater();
    m_itemMenu = new QMenu(this);
    m_itemMenu->setObjectName(QStringLiteral("ItemMenu"));
    const auto add = [this](const char *name, const QString &caption, auto &&action) {
        QAction *a = m_itemMenu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, action);
    };
    add("Open", QStringLiteral("Open"), [this, path] { openItem(path); });
    if (invalidList)
        add("OpenAtError", QStringLiteral("Open at Error"), [this, item, path] { openItemAtError(item, path); });
    add("ShowInFolder", QStringLiteral("Show in Folder"), [this, path] { showItemInFolder(path); });
    m_itemMenu->addSeparator();
    add("CopyPath", QStringLiteral("Copy Path"), [this, path] { m_platform.copyToClipboard(path, {path}); });
    if (invalidList)
        add("CopyError", QStringLiteral("Copy Error"), [this, item] { copyItemError(item); });
    m_itemMenu->popup(globalPos);
}

// With the desktop's application for the file's type; where that is this
// program (it offers itself for XML files), with the text editor, so that
// opening a file never starts a second Vardenix.
void Form1::openItem(const QString &given)
{
    const QString path = archiveInstead(given, QStringLiteral("Vardenix opens"));
    const QString type = QMimeDatabase().mimeTypeForFile(path).name();
    if (m_platform.defaultApplicationFor(type) == desktopEntryId()) {
        const EditorCommand editor = textEditorFor(m_platform, path);
        if (!m_platform.startProcess(editor.program, editor.arguments))
            m_platform.messageBox(QStringLiteral("The text editor (%1) could not be started.").arg(editor.program),
                                  MsgBox::OkOnly | MsgBox::Exclamation);
        return;
    }
    if (!m_platform.openUrl(urlOfLocalPath(path)))
        m_platform.messageBox(QStringLiteral("%1 could not be opened: no application is set up for it.").arg(displayName(path)),
                              MsgBox::OkOnly | MsgBox::Exclamation);
}

// At the place of the file's first error, as the check found it.
void Form1::openItemAtError(const ListItem &item, const QString &path)
{
    const ParseErrorRecord record = item.result ? item.result->record() : ParseErrorRecord();
    if (archivePartOf(path)) {
        openItem(path);
        return;
    }
    // An error inside a chapter of a book opens the chapter, at its line.
    const QString file = record.includedFrom.isEmpty() ? path : record.url;
    const EditorCommand editor = textEditorAt(m_platform, file, record.line, record.linepos);
    if (!m_platform.startProcess(editor.program, editor.arguments))
        m_platform.messageBox(QStringLiteral("The text editor (%1) could not be started.").arg(editor.program),
                              MsgBox::OkOnly | MsgBox::Exclamation);
}

// The desktop's file manager selects the file; without one that answers,
// its folder opens in the desktop's application for folders, or, where that
// is none or this program, in a file manager found on the system.
void Form1::showItemInFolder(const QString &given)
{
    const QString path = archiveInstead(given, QStringLiteral("Vardenix shows"));
    if (m_platform.showInFolder(path))
        return;
    const QString folder = FilePath::fromText(path).absolute().folder().text();
    const QString forFolders = m_platform.defaultApplicationFor(QStringLiteral("inode/directory"));
    if (!forFolders.isEmpty() && forFolders != desktopEntryId()) {
        if (m_platform.openUrl(urlOfLocalPath(folder)))
            return;
    } else {
        static const char *const fileManagers[] = {"pcmanfm", "pcmanfm-qt", "thunar", "nautilus", "nemo",
                                                   "caja", "dolphin", "spacefm", "konqueror"};
        for (const char *name : fileManagers) {
            const QString program = m_platform.findProgram(QLatin1String(name));
            if (!program.isEmpty() && m_platform.startProcess(program, {folder}))
                return;
        }
    }
    m_platform.messageBox(QStringLiteral("The folder of %1 could not be shown: no file manager is set up.").arg(displayName(path)),
                          MsgBox::OkOnly | MsgBox::Exclamation);
}

// Every error the check recorded, each in the failure description's words.
void Form1::copyItemError(const ListItem &item)
{
    if (!item.result) {
        m_platform.copyToClipboard(item.text);
        return;
    }
    // Every error of the file, a blank line between two.
    QStringList descriptions;
    for (const ParseErrorRecord &record : item.result->errors)
        descriptions.append(failureDescription(record));
    if (item.result->moreErrors > 0)
        descriptions.append(QStringLiteral("and %1 more validity errors not listed").arg(item.result->moreErrors));
    m_platform.copyToClipboard(descriptions.join(QStringLiteral("\r\n\r\n")));
}

void Form1::Check1_Click()
{
    m_platform.saveSetting(settings::application(), settings::section(), settings::check1Key(),
                           Check1->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

void Form1::Check2_Click()
{
    m_platform.saveSetting(settings::application(), settings::section(), settings::validateKey(),
                           Check2->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

} // namespace vardenix
