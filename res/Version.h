#pragma once

// The program's version information and its name.

// The application's name: the caption of every message box shown without one of its own.
constexpr const char* kszAppName = "Vantorel";

constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 0;
constexpr int kVersionPatch = 0;
constexpr int kVersionBuild = 1;

constexpr const char* kszFileVersion = "1, 0, 0, 1";
constexpr const char* kszProductVersion = "1, 0, 0, 1";
constexpr const char* kszInternalName = "Vantorel";
constexpr const char* kszOriginalFilename = "vantorel"; // the program file on Linux
constexpr const char* kszProductName = "Vantorel Application";
constexpr const char* kszLanguage = "en-US"; // U.S. English

// The About box's version line.
constexpr const char* kszAboutVersionLine = "Vantorel Version 2.0";
