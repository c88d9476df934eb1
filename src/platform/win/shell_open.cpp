// The desktop's shell; see shell_open.h.
#include "platform/win/shell_open.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <exdisp.h>
#include <oleauto.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shobjidl.h>

namespace halvora::win {

namespace {

// One COM interface pointer, released when it goes.
template <typename T> class Com final {
public:
    Com() = default;
    ~Com() {
        if (_p)
            _p->Release();
    }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    T* get() const { return _p; }
    T* operator->() const { return _p; }
    T** out() { return &_p; }
    void** out_void() { return reinterpret_cast<void**>(&_p); }

private:
    T* _p = nullptr;
};

bool step(HRESULT hr, const char* what, std::string* why) {
    if (SUCCEEDED(hr))
        return true;
    if (why) {
        char code[16];
        wsprintfA(code, "0x%08lX", static_cast<unsigned long>(hr));
        *why = std::string(what) + " failed (" + code + ")";
    }
    return false;
}

bool open_in_apartment(const std::wstring& target, std::string* why) {
    // The collection of the shell's windows lives in Explorer: a local server, never in-process.
    Com<IShellWindows> windows;
    if (!step(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                               windows.out_void()),
              "CoCreateInstance(CLSID_ShellWindows)", why))
        return false;

    // The desktop: the window of class SWC_DESKTOP. Its location is the desktop, the root of the
    // namespace, given as an empty VARIANT; S_FALSE means no such window.
    VARIANT location;
    VariantInit(&location);
    VARIANT root;
    VariantInit(&root);
    long hwnd = 0;
    Com<IDispatch> desktop;
    const HRESULT found = windows->FindWindowSW(&location, &root, SWC_DESKTOP, &hwnd,
                                                SWFO_NEEDDISPATCH, desktop.out());
    if (found != S_OK || !desktop.get()) {
        if (why)
            *why = found == S_FALSE ? "IShellWindows::FindWindowSW found no desktop window"
                                    : "IShellWindows::FindWindowSW failed";
        return false;
    }

    Com<IServiceProvider> provider;
    if (!step(desktop->QueryInterface(IID_IServiceProvider, provider.out_void()),
              "QueryInterface(IServiceProvider)", why))
        return false;
    Com<IShellBrowser> browser;
    if (!step(provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.out_void()),
              "QueryService(SID_STopLevelBrowser)", why))
        return false;
    Com<IShellView> view;
    if (!step(browser->QueryActiveShellView(view.out()), "IShellBrowser::QueryActiveShellView",
              why))
        return false;
    Com<IDispatch> background;
    if (!step(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.out_void()),
              "IShellView::GetItemObject(SVGIO_BACKGROUND)", why))
        return false;
    Com<IShellFolderViewDual> folder_view;
    if (!step(background->QueryInterface(IID_IShellFolderViewDual, folder_view.out_void()),
              "QueryInterface(IShellFolderViewDual)", why))
        return false;
    Com<IDispatch> application;
    if (!step(folder_view->get_Application(application.out()),
              "IShellFolderViewDual::get_Application", why))
        return false;
    Com<IShellDispatch2> shell;
    if (!step(application->QueryInterface(IID_IShellDispatch2, shell.out_void()),
              "QueryInterface(IShellDispatch2)", why))
        return false;

    BSTR file = SysAllocStringLen(target.data(), static_cast<UINT>(target.size()));
    if (!file)
        return step(E_OUTOFMEMORY, "SysAllocString", why);
    // No arguments, no folder, the default verb, the default window: what a double-click does.
    VARIANT none;
    VariantInit(&none);
    const HRESULT executed = shell->ShellExecute(file, none, none, none, none);
    SysFreeString(file);
    return step(executed, "IShellDispatch2::ShellExecute", why);
}

} // namespace

bool open_through_desktop(const std::wstring& target, std::string* why) {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(init) && init != RPC_E_CHANGED_MODE)
        return step(init, "CoInitializeEx", why);
    const bool opened = open_in_apartment(target, why);
    if (SUCCEEDED(init)) // S_OK and S_FALSE alike are balanced by one CoUninitialize
        CoUninitialize();
    return opened;
}

} // namespace halvora::win
