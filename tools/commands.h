// Subcommands of the tqm tool. Each gets the arguments after its own name and answers the exit
// status: 0 success, 1 a file could not be read, decoded or written, 2 a usage error.
#pragma once

int CmdInfo(int argc, char** argv);
int CmdExport(int argc, char** argv);
int CmdEncode(int argc, char** argv);
// Starts tqm-play from the directory tqm runs from, with the arguments; answers only when it
// cannot be started.
int CmdPlay(int argc, char** argv);


// "tqm: FILE: what is wrong" on standard error.
void ReportError(const char* file, const char* what);
