// The program's look, shared by every window: the style sheet and pictures
// in the shell's resources, one font, and the window icon.
#pragma once

class QApplication;

// Installs the style sheet (:/images/velko.qss), the font and the icon.
// Call once, after the QApplication exists (main() and the GUI tests).
void ApplyVelkoStyle(QApplication* app);
