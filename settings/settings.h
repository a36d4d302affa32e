// What the program remembers between runs: read once at start, written once
// at exit.
#pragma once

#include <string>

void LoadSettings();
void SaveSettings();
bool CommandLineEndsProgram(const std::string& commandLine);
