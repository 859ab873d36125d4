#pragma once

class QWidget;

// The application-wide window references. Long-lived windows are created
// once at start-up; the current test window is set by each mode launch.
// Windows below the application shell reach the others only through these
// (and their controls by object name, e.g. "Btn1"). UI thread only.
namespace app {

extern QWidget *Form1;             // main window
extern QWidget *Form3;             // recordings window
extern QWidget *aboutus;           // About window
extern QWidget *Form4;             // install progress window
extern QWidget *CurrentTestWindow; // test window of the run in progress

// The recordings, About and install windows are made just after the main
// window's first painting, together with the program's icon and the tray
// icon. A handler that needs one of them, or opens a window that should
// carry the icon, calls this first: it makes them at once if they are not
// there yet (through the maker their owner installs; without one it does
// nothing).
void needLateWindows();
void setLateWindowsMaker(void (*make)(void *owner), void *owner);

} // namespace app
