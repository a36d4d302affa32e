// Choosing the background picture through the platform's file chooser, or
// dropping it.
#pragma once

#include <string>

// Loads the picture at BackImagePath into imgBg; a path that yields no
// picture (empty, missing, not decodable) is dropped.
void LoadBackImage();
void OpenBackgroundImage();
void ClearBackgroundImage();
std::string ShowOpenDialog(void* owner, const std::string& filter, const std::string& initialDir);
void mnuOpenFile_Click();
void mnuDelPic_Click();
