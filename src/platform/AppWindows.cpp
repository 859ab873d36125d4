/*
 * Holds the shared window pointers and one installable maker callback; needLateWindows runs that
 * maker with its owner on every call, and a later setLateWindowsMaker replaces both.
 */
#include "platform/AppWindows.h"

namespace app {

QWidget *Form1 = nullptr;
QWidget *Form3 = nullptr;
QWidget *aboutus = nullptr;
QWidget *Form4 = nullptr;
QWidget *CurrentTestWindow = nullptr;

namespace {
void (*lateWindowsMaker)(void *) = nullptr;
void *lateWindowsOwner = nullptr;
} // namespace

void needLateWindows()
{
    if (lateWindowsMaker)
        lateWindowsMaker(lateWindowsOwner);
}

void setLateWindowsMaker(void (*make)(void *owner), void *owner)
{
    lateWindowsMaker = make;
    lateWindowsOwner = owner;
}

} // namespace app
