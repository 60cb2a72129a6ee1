// D3DXCompileShader, D3DXAssembleShader and its file and resource forms, D3DXGetShaderConstantTable.
#include <d3dx9shader.h>
#include <libloaderapi.h>
#include <platform/Prefix.h>

#include <fstream>
#include <iterator>
#include <string>

#include "d3dx9/core/BufferUtil.h"
#include "d3dx9/shader/Assembler.h"
#include "d3dx9/shader/ConstantTable.h"
#include "d3dx9/shader/HlslCompiler.h"
#include "d3dx9/shader/Preprocessor.h"
#include "d3dx9/shader/ShaderTokens.h"

namespace {

// Takes over the caller's reference: the buffer either goes into out or, when the application gave
// no pointer for it, is released here, so neither path leaks it.
void SetOut(LPD3DXBUFFER* out, LPD3DXBUFFER value) {
  if (out)
    *out = value;
  else if (value)
    value->Release();
}

// The message buffer passes through SetOut, so an application without an error pointer still gets
// hr and nothing leaks. hr is the caller's choice: the assembler paths pass D3DXERR_INVALIDDATA,
// the HLSL path E_FAIL.
HRESULT Fail(LPD3DXBUFFER* errors, const std::vector<dmx::Diagnostic>& list, HRESULT hr) {
  SetOut(errors, dmx::MakeTextBuffer(dmx::FormatDiagnostics(list)));
  return hr;
}

// Shared last step of the memory, file and resource forms of the assembler. A preprocessing error
// returns before Assemble runs, so the message buffer holds the diagnostics of one stage, not of
// both.
HRESULT AssembleText(const std::string& source, const std::string& name, const D3DXMACRO* defines,
                     LPD3DXINCLUDE include, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs) {
  if (ppShader) *ppShader = nullptr;
  if (ppErrorMsgs) *ppErrorMsgs = nullptr;
  dmx::PreprocessOutput pp;
  if (!dmx::Preprocess(source, name, defines, include, dmx::CommentStyle::Assembly, &pp))
    return Fail(ppErrorMsgs, pp.errors, D3DXERR_INVALIDDATA);
  std::vector<DWORD> tokens;
  std::vector<dmx::Diagnostic> errors;
  if (!dmx::Assemble(pp, &tokens, &errors)) return Fail(ppErrorMsgs, errors, D3DXERR_INVALIDDATA);
  // The buffer size is in bytes while tokens counts DWORDs: 50 tokens make a 200-byte buffer.
  LPD3DXBUFFER code = dmx::MakeBuffer(tokens.data(), tokens.size() * sizeof(DWORD));
  if (!code) return E_OUTOFMEMORY;
  SetOut(ppShader, code);
  return D3D_OK;
}

}  // namespace

STDAPI D3DXCompileShader(LPCSTR pSrcData, UINT SrcDataLen, const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude,
                         LPCSTR pFunctionName, LPCSTR pProfile, DWORD Flags, LPD3DXBUFFER* ppShader,
                         LPD3DXBUFFER* ppErrorMsgs, LPD3DXCONSTANTTABLE* ppConstantTable) {
  // The outputs are cleared before the arguments are checked, so an early return leaves null in
  // them instead of whatever the application had there.
  if (ppShader) *ppShader = nullptr;
  if (ppErrorMsgs) *ppErrorMsgs = nullptr;
  if (ppConstantTable) *ppConstantTable = nullptr;
  if (!pSrcData || !pProfile || !pFunctionName) return D3DERR_INVALIDCALL;
  dmx::HlslRequest request;
  request.source.assign(pSrcData, SrcDataLen);
  // A terminating zero inside the given length ends the text, as with a C string.
  request.source.resize(std::char_traits<char>::length(request.source.c_str()));
  request.defines = pDefines;
  request.include = pInclude;
  request.entry = pFunctionName;
  request.profile = pProfile;
  request.flags = Flags;
  dmx::HlslResult result;
  if (!dmx::CompileHlsl(request, &result)) return Fail(ppErrorMsgs, result.errors, E_FAIL);
  LPD3DXBUFFER code = dmx::MakeBuffer(result.tokens.data(), result.tokens.size() * sizeof(DWORD));
  if (!code) return E_OUTOFMEMORY;
  // The constant table is made before the code is handed out. If that fails, the code buffer is
  // still ours to release and *ppShader stays null, so the application never gets a shader from a
  // failed call.
  if (ppConstantTable) {
    *ppConstantTable = dmx::CreateConstantTable(result.table);
    if (!*ppConstantTable) {
      code->Release();
      return E_OUTOFMEMORY;
    }
  }
  SetOut(ppShader, code);
  return D3D_OK;
}

STDAPI D3DXAssembleShader(LPCSTR pSrcData, UINT SrcDataLen, const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude,
                          DWORD, LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs) {
  // This path does not reach AssembleText, which clears the outputs for the others, so they are
  // cleared here.
  if (!pSrcData) {
    if (ppShader) *ppShader = nullptr;
    if (ppErrorMsgs) *ppErrorMsgs = nullptr;
    return D3DERR_INVALIDCALL;
  }
  std::string source(pSrcData, SrcDataLen);
  // Cuts the text at its first zero: "ab", a zero and "cd" given with length 5 become "ab".
  // Without a zero inside, the string's own terminator ends the count and the length stays.
  source.resize(std::char_traits<char>::length(source.c_str()));
  return AssembleText(source, "memory", pDefines, pInclude, ppShader, ppErrorMsgs);
}

STDAPI D3DXAssembleShaderFromFileA(LPCSTR pSrcFile, const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude, DWORD,
                                   LPD3DXBUFFER* ppShader, LPD3DXBUFFER* ppErrorMsgs) {
  if (ppShader) *ppShader = nullptr;
  if (ppErrorMsgs) *ppErrorMsgs = nullptr;
  if (!pSrcFile) return D3DERR_INVALIDCALL;
  std::ifstream in(dmplat::HostPath(pSrcFile), std::ios::binary);
  // A file that cannot be opened gives a result code but no message buffer.
  if (!in) return D3DXERR_INVALIDDATA;
  std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  dmx::FolderInclude beside(pSrcFile);  // without a handler, includes are read beside the file
  // The fallback handler is a local that lives until this call returns, which spans the whole of
  // preprocessing. The file name also goes along as the source name.
  return AssembleText(source, pSrcFile, pDefines, pInclude ? pInclude : &beside, ppShader, ppErrorMsgs);
}

STDAPI D3DXAssembleShaderFromResourceA(HMODULE hSrcModule, LPCSTR pSrcResource, const D3DXMACRO* pDefines,
                                       LPD3DXINCLUDE pInclude, DWORD, LPD3DXBUFFER* ppShader,
                                       LPD3DXBUFFER* ppErrorMsgs) {
  if (ppShader) *ppShader = nullptr;
  if (ppErrorMsgs) *ppErrorMsgs = nullptr;
  if (!pSrcResource) return D3DERR_INVALIDCALL;
  HRSRC info = FindResourceA(hSrcModule, pSrcResource, RT_RCDATA);
  HGLOBAL handle = info ? LoadResource(hSrcModule, info) : nullptr;
  // A null from one resource step is carried through the next, so the single check below covers a
  // resource that is not found, not loaded or not locked.
  const char* data = handle ? static_cast<const char*>(LockResource(handle)) : nullptr;
  if (!data) return D3DXERR_INVALIDDATA;
  std::string source(data, SizeofResource(hSrcModule, info));
  // A resource may be named by a small integer in place of a string pointer. A value such as 101
  // has nothing above its low 16 bits and must not be read as text, so a fixed name stands in for
  // it.
  std::string name = (reinterpret_cast<ULONG_PTR>(pSrcResource) >> 16) == 0 ? "resource" : pSrcResource;
  return AssembleText(source, name, pDefines, pInclude, ppShader, ppErrorMsgs);
}

STDAPI D3DXGetShaderConstantTable(const DWORD* pFunction, LPD3DXCONSTANTTABLE* ppConstantTable) {
  if (!ppConstantTable) return D3DERR_INVALIDCALL;
  *ppConstantTable = nullptr;
  if (!pFunction) return D3DERR_INVALIDCALL;
  std::vector<dmx::CommentBlock> comments;
  // The function pointer comes without a length, so the walk gets a limit of 4,194,304 instead of
  // a real count.
  if (!dmx::WalkShader(pFunction, size_t(1) << 22, &comments, nullptr)) return D3DXERR_INVALIDDATA;
  dmx::ConstantTableData data;
  data.version = pFunction[0];
  for (const dmx::CommentBlock& c : comments) {
    // The first DWORD of a comment block tells its kind; the length test keeps an empty block from
    // being read.
    if (c.length >= 1 && c.data[0] == dmx::kFourCCConstantTable) {
      if (!dmx::ReadConstantTable(c.data, c.length, &data)) return D3DXERR_INVALIDDATA;
      // Set again after the read, so the version is that of the shader's own first token whatever
      // the read put into data.
      data.version = pFunction[0];
    }
  }
  // Register maps wait for a second pass, so they are applied after the constant table even when
  // their block comes first in the shader.
  for (const dmx::CommentBlock& c : comments)
    if (c.length >= 1 && c.data[0] == dmx::kFourCCRegisterMap) dmx::ReadRegisterMap(c.data, c.length, &data);
  *ppConstantTable = dmx::CreateConstantTable(data);
  // A shader without a constant table block is no error: it gets a table object made from data
  // that holds its version.
  return *ppConstantTable ? D3D_OK : E_OUTOFMEMORY;
}
