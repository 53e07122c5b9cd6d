// SPDX-License-Identifier: MIT
// What the shell shows of a program file without running it, read the way the shell reads it:
// the version block behind the file's Details tab (the first translation's strings, and the fixed
// file version), the first icon, which Explorer draws for the file and its shortcuts, and the
// manifest whose execution level decides whether starting the program asks for an administrator.
//
// Usage: shell_resources PROGRAM.exe ICON.ico VERSION PRODUCT
//   ICON.ico is the icon the program should show; VERSION is "major.minor".

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

int failures = 0;

void fail(const wchar_t *what, const std::wstring &detail = {}) {
    std::fwprintf(stderr, L"FAIL: %ls%ls%ls\n", what, detail.empty() ? L"" : L": ", detail.c_str());
    ++failures;
}

// A string of the version block's first translation, as the file's properties pick it.
std::wstring versionString(const std::vector<char> &block, const wchar_t *name) {
    struct Translation {
        WORD language, codePage;
    } *translations = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void **>(&translations), &size) ||
        size < sizeof(Translation))
        return {};
    wchar_t path[96];
    std::swprintf(path, 96, L"\\StringFileInfo\\%04x%04x\\%ls", translations->language,
                  translations->codePage, name);
    wchar_t *value = nullptr;
    if (!VerQueryValueW(block.data(), path, reinterpret_cast<void **>(&value), &size) || !value)
        return {};
    return value;
}

void checkVersion(const wchar_t *program, const wchar_t *version, const wchar_t *product) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(program, &ignored);
    std::vector<char> block(size);
    if (size == 0 || !GetFileVersionInfoW(program, 0, size, block.data())) {
        fail(L"no version resource");
        return;
    }
    unsigned major = 0, minor = 0;
    std::swscanf(version, L"%u.%u", &major, &minor);
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT fixedSize = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &fixedSize) ||
        fixedSize < sizeof *fixed || fixed->dwSignature != VS_FFI_SIGNATURE)
        fail(L"no fixed file version");
    else if (HIWORD(fixed->dwFileVersionMS) != major || LOWORD(fixed->dwFileVersionMS) != minor)
        fail(L"fixed file version", std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                                        std::to_wstring(LOWORD(fixed->dwFileVersionMS)));
    // "1.0" stands for itself and for "1.0.x".
    const std::wstring fileVersion = versionString(block, L"FileVersion");
    if (fileVersion != version && fileVersion.rfind(std::wstring(version) + L".", 0) != 0)
        fail(L"FileVersion", fileVersion);
    const std::wstring productName = versionString(block, L"ProductName");
    if (productName != product)
        fail(L"ProductName", productName);
}

struct Pixels {
    LONG width = 0, height = 0;
    std::vector<DWORD> colour, mask;
};

std::vector<DWORD> bitsOf(HBITMAP bitmap, LONG width, LONG height) {
    std::vector<DWORD> bits(size_t(width) * height);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!bitmap || GetDIBits(dc, bitmap, 0, height, bits.data(), &info, DIB_RGB_COLORS) != height)
        bits.clear();
    DeleteDC(dc);
    return bits;
}

Pixels pixelsOf(HICON icon) {
    Pixels pixels;
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info))
        return pixels;
    BITMAP mask{};
    GetObjectW(info.hbmMask, sizeof mask, &mask);
    pixels.width = mask.bmWidth;
    // A mask without a colour bitmap holds both, one above the other.
    pixels.height = info.hbmColor ? mask.bmHeight : mask.bmHeight / 2;
    pixels.colour = bitsOf(info.hbmColor, pixels.width, pixels.height);
    pixels.mask = bitsOf(info.hbmMask, pixels.width, pixels.height);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return pixels;
}

void checkIcon(const wchar_t *program, const wchar_t *iconFile) {
    if (ExtractIconExW(program, -1, nullptr, nullptr, 0) == 0) {
        fail(L"no icon");
        return;
    }
    HICON shown = nullptr;
    if (ExtractIconExW(program, 0, &shown, nullptr, 1) != 1 || !shown) {
        fail(L"the first icon cannot be extracted");
        return;
    }
    // The same size from the program's own icon file: the same image, pixel for pixel.
    HICON own =
        static_cast<HICON>(LoadImageW(nullptr, iconFile, IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                      GetSystemMetrics(SM_CYICON), LR_LOADFROMFILE));
    const Pixels a = pixelsOf(shown), b = pixelsOf(own);
    if (!own || b.colour.empty())
        fail(L"cannot read", iconFile);
    else if (a.width != b.width || a.height != b.height || a.colour != b.colour || a.mask != b.mask)
        fail(L"the first icon is not the program's",
             std::to_wstring(a.width) + L"x" + std::to_wstring(a.height));
    DestroyIcon(shown);
    if (own)
        DestroyIcon(own);
}

void checkManifest(const wchar_t *program) {
    HMODULE module =
        LoadLibraryExW(program, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    // Resource 1 of type 24, the manifest a program's start reads (the ANSI kind of
    // CREATEPROCESS_MANIFEST_RESOURCE_ID and RT_MANIFEST is what their macros give here).
    HRSRC found =
        module ? FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) : nullptr;
    const char *text =
        found ? static_cast<const char *>(LockResource(LoadResource(module, found))) : nullptr;
    if (!text)
        fail(L"no manifest");
    else if (std::string(text, SizeofResource(module, found))
                 .find("<requestedExecutionLevel level=\"asInvoker\"") == std::string::npos)
        fail(L"the manifest does not run the program as its user");
    if (module)
        FreeLibrary(module);
}

} // namespace

int main() {
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc != 5) {
        std::fwprintf(stderr, L"usage: shell_resources PROGRAM.exe ICON.ico VERSION PRODUCT\n");
        return 2;
    }
    if (GetFileAttributesW(argv[1]) == INVALID_FILE_ATTRIBUTES) {
        fail(L"no such file", argv[1]);
        return 1;
    }
    checkVersion(argv[1], argv[3], argv[4]);
    checkIcon(argv[1], argv[2]);
    checkManifest(argv[1]);
    std::fwprintf(stderr, L"%ls: %ls\n", argv[1],
                  failures ? L"failed" : L"version, icon and manifest as the shell reads them");
    return failures ? 1 : 0;
}
