#pragma once

#include <memory>

class QObject;
class TForm1;
class TForm3;
class TForm4;
class Taboutus;

namespace app {

// The program's long-lived windows, created in their fixed order and
// published through the application-wide references (platform/AppWindows.h)
// for as long as this object lives. The main window is shown as part of its
// creation, so its folder check runs before any other window exists. What
// its first frame does not show follows once the main window has been
// painted for the first time, so that the student sees it without waiting:
// the program's icon, the tray icon (with the frame's close button settled
// by it) and the recordings, About and install windows. Whoever asks for
// them sooner (recordings(), makeOthers(), app::needLateWindows()) gets them
// made at once. UI thread only.
class ProgramWindows
{
public:
    ProgramWindows();
    ~ProgramWindows();
    ProgramWindows(const ProgramWindows &) = delete;
    ProgramWindows &operator=(const ProgramWindows &) = delete;

    [[nodiscard]] TForm1 &main() const { return *m_form1; }
    // Makes the other windows first if they are not there yet.
    [[nodiscard]] TForm3 &recordings() const;

    // Sets the icon, sets up the tray and makes the recordings, About and
    // install windows now if that has not happened yet.
    void makeOthers() const;

private:
    std::unique_ptr<TForm1> m_form1;
    // Made later than the main window, also through the const accessors:
    // making them changes nothing a caller of those can see but the time.
    mutable std::unique_ptr<TForm3> m_form3;
    mutable std::unique_ptr<Taboutus> m_aboutus;
    mutable std::unique_ptr<TForm4> m_form4;
    std::unique_ptr<QObject> m_firstPaint;
};

} // namespace app
