// The source name that every log line of the install flow carries. Readers of
// the log match lines by it, so it stays "UI\UIMainWindowEx.cpp" whichever
// file of the flow writes the line: it is the log's contract, not a file name.
#pragma once

inline constexpr char kFlowLogSource[] = "UI\\UIMainWindowEx.cpp";
