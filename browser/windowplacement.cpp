/*
 * Positions top-level windows on screen, either centred on the program's root window or beside
 * their parent window. In both cases the result is clamped into the available area of a screen.
 * All placement works on frame sizes: the window's size grown by its frame margins. When the
 * window is not shown yet, those margins are borrowed from an already shown window. The result is
 * applied with move(), which places a top-level's frame top-left.
 */
#include "browser/windowplacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace placement {

namespace {

// Pulls the frame back inside area, left edge before top. Example: area 0–1919 wide, frame 400
// wide at left 1700 gives min(1700, 1920-400) = 1520. A frame wider than the area is aligned to
// area.left(). The +1 is there because QRect's right() is left+width-1.
QRect inside(QRect frame, const QRect &area)
{
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() - frame.width() + 1)));
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height() + 1)));
    return frame;
}

// The window the program's chain of pages starts from.
const QWidget *rootWindow(const QWidget *window)
{
    // Climbs from the parent's window up through the parent chain. The result is null for a window
    // with no parent, which PlaceOnMainWindow then centres on the screen area.
    const QWidget *root = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    while (root && root->parentWidget())
        root = root->parentWidget()->window();
    return root;
}

// The frame a window not shown yet will get: its own decorations are not
// known before the window manager has framed it, so a shown window's are
// taken instead.
QMargins frameMargins(const QWidget *window, const QWidget *framed)
{
    // With neither window available, the margins are zero and the frame size is just the window's
    // own size.
    const QWidget *from = window->isVisible() ? window : framed;
    if (!from)
        return {};
    const QRect frame = from->frameGeometry();
    const QRect client = from->geometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

QSize windowSize(QWidget *window)
{
    // A window never resized is first given its size-hint size, so an unshown one is measured at
    // the size it will open with.
    if (!window->testAttribute(Qt::WA_Resized))
        window->adjustSize();
    return window->size();
}

QRect availableArea(const QWidget *anchor)
{
    // The screen is taken, in order, from the anchor's frame centre, then the anchor's screen,
    // then the primary screen. With no screen at all, the area is an empty QRect.
    QScreen *screen = nullptr;
    if (anchor)
        screen = QGuiApplication::screenAt(anchor->frameGeometry().center());
    if (!screen && anchor)
        screen = anchor->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace

QRect CentredFrame(const QSize &frameSize, const QRect &anchor, const QRect &area)
{
    QRect frame(QPoint(0, 0), frameSize);
    frame.moveCenter(anchor.center());
    return inside(frame, area);
}

QRect FrameBeside(const QSize &frameSize, const QRect &window, const QRect &keepVisible, const QRect &area)
{
    const int w = frameSize.width();
    const int h = frameSize.height();
    // The candidates are tried in this order: right of the parent, left of it, centred above it,
    // centred below it. Each is already clamped.
    const QRect candidates[] = {
        inside(QRect(window.right() + 1, window.top(), w, h), area),
        inside(QRect(window.left() - w, window.top(), w, h), area),
        inside(QRect(window.center().x() - w / 2, window.top() - h, w, h), area),
        inside(QRect(window.center().x() - w / 2, window.bottom() + 1, w, h), area),
    };
    QRect best = candidates[0];
    qint64 bestCovered = -1;
    for (const QRect &candidate : candidates) {
        const QRect covered = candidate.intersected(keepVisible);
        const qint64 coveredArea = covered.isEmpty() ? 0 : qint64(covered.width()) * covered.height();
        // A strictly smaller overlap is needed to replace the best, so on a tie the earlier side
        // wins. A null keepVisible gives an empty rectangle, so the first candidate, the right
        // side, is taken at once.
        if (bestCovered < 0 || coveredArea < bestCovered) {
            best = candidate;
            bestCovered = coveredArea;
        }
        if (coveredArea == 0)
            break;
    }
    return best;
}

void PlaceOnMainWindow(QWidget *window)
{
    const QWidget *main = rootWindow(window);
    const QMargins margins = frameMargins(window, main);
    const QRect area = availableArea(main);
    const QSize frameSize = windowSize(window).grownBy(margins);
    const QRect anchor = main ? main->frameGeometry() : area;
    // A top-level's position is its frame's, also before its first show.
    window->move(CentredFrame(frameSize, anchor, area).topLeft());
}

void PlaceBesideParent(QWidget *window, const QWidget *keepVisible)
{
    const QWidget *parent = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    if (!parent) {
        PlaceOnMainWindow(window);
        return;
    }
    const QMargins margins = frameMargins(window, parent);
    const QRect area = availableArea(parent);
    const QSize frameSize = windowSize(window).grownBy(margins);
    QRect keep;
    // keepVisible's client rectangle in global coordinates, without its frame.
    if (keepVisible)
        keep = QRect(keepVisible->mapToGlobal(QPoint(0, 0)), keepVisible->size());
    window->move(FrameBeside(frameSize, parent->frameGeometry(), keep, area).topLeft());
}

} // namespace placement
