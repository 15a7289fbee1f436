// The process a message box runs in. SDL shows an X11 message box in a child it forks from the thread that asks
// for the box, and that thread waits for the child. A run that ends while the box is up (the signal thread ends
// the process itself when the waiting thread cannot answer) would leave that child behind, an orphan whose box
// stays on screen. So the thread that shows a box marks its wait, a fork made during the wait records the child's
// id where the parent can read it, and whoever ends the run ends and reaps the box first. The child also asks the
// kernel for SIGKILL when its parent goes, for the endings that cannot (a crash, SIGKILL).
#pragma once

// Around a box, on the thread that shows it: a fork this thread makes in between is the box's.
void box_process_watch_begin();
void box_process_watch_end();

// Ends every box process still up (SIGKILL) and reaps it; returns how many it ended. Async-signal-safe, and only
// ever touches a process that is still this process's un-reaped child.
int box_process_end_all();
