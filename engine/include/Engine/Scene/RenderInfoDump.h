// The render-information dump of a debugging session: the whole device state of one mesh pass written to
// a folder of text files and bitmaps. Meshes run it for every pass while their dump flag is set.
#pragma once

#include <d3d9.h>

#include <string>

// Render-state and texture-stage-state names and value texts as the dump writes them. A state that the
// dump does not list is named "Undefined: <number>", which is its value text as well; a value that its
// table does not hold gives an empty text.
std::string GetRenderStateName(DWORD state);
std::string GetRenderStateValueText(DWORD state, DWORD value);
std::string GetTextureStageStateName(DWORD state);
std::string GetTextureStageStateValueText(DWORD state, DWORD value);

// The folder of one mesh pass: "<owner>_MeshNN_PassNN" in the working folder. The owner name is made safe
// for a folder name first: path separators, drive colons, characters Windows refuses in names and runs
// of dots become '_', so no name reaches outside the working folder.
std::string MakeRenderInformationFolder(const std::string& owner, unsigned mesh, unsigned pass);

// Writes the device's render states, texture-stage states, the render manager's transforms, the bound
// textures as bitmaps, the material colours and the bound shaders into the folder (made when missing).
void WriteRenderInformation(const std::string& folder);
