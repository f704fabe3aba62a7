#pragma once

// Save Log As of a long log beside copying the file it wrote with cp and making the copy durable
// with sync: the same bytes through the same disk, the floor a save can be measured against.

// In a process of its own: fills a log of argv[2] lines (ten million when not given), saves it
// as both file types, copies the plain file, and prints on one line the lines, the file's bytes,
// the plain save's ms, the copy's ms and the timed save's ms, each the median of three: the child
// mode "save-child".
int SaveChildMain(int argc, char **argv);

class Report;
struct RunOptions;
// SaveChildMain in a child process, with its target: a save within three times the copy.
void MeasureSave(Report &report, const RunOptions &options);
