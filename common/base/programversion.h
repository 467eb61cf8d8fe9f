#pragma once

// The version of this build: the project's version, the one its package carries. The program
// stores it as the installed version at its first run, and it stands for the installed version
// wherever none is stored.
extern const char kProgramVersion[];
