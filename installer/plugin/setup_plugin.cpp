// CartTorvanelSetup.dll: the installer's plug-in (NSIS extracts it to $PLUGINSDIR and calls its
// exports). It gathers what Windows answers and hands it to the portable decisions:
//   VerifySignature <handle> <path> <signer> <test root>  ->  "run" or why not (signature_decision)
//   HolderNames <path> <product>                          ->  who holds the file, in words
//   AskRetry <window> <title> <instruction> <text> <retry> <continue>
//                                                         ->  "retry", "continue", or "" without
//                                                             a task dialog
// It imports only kernel32 (and the C runtime, msvcrt): wintrust, crypt32, rstrtmgr and comctl32
// are not KnownDLLs, so they are loaded from System32 by name, never from the installer's folder
// (comctl32's version 6, which has the task dialog, by the installer's manifest).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
#include <restartmanager.h>
#include <commctrl.h>

#include <cstddef>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "holder_words.hpp"
#include "signature_decision.hpp"

namespace {

// --- NSIS's plug-in interface (pluginapi.h, which Debian's nsis does not ship) ---------------------
// A string on NSIS's stack: the next entry, then the text in place (string_size characters).
struct stack_t {
  stack_t* next;
  wchar_t text[1];
};
static_assert(offsetof(stack_t, text) == sizeof(void*), "NSIS's stack entry: next, then the text");
struct extra_parameters;   // not used

std::wstring pop(stack_t** top) {
  if (!top || !*top) return {};
  stack_t* entry = *top;
  std::wstring text(entry->text);
  *top = entry->next;
  GlobalFree(entry);
  return text;
}

void push(stack_t** top, int string_size, const std::wstring& text) {
  if (!top || string_size <= 0) return;
  auto* entry = static_cast<stack_t*>(
      GlobalAlloc(GPTR, sizeof(stack_t) + static_cast<std::size_t>(string_size) * sizeof(wchar_t)));
  if (!entry) return;
  lstrcpynW(entry->text, text.c_str(), string_size);
  entry->next = *top;
  *top = entry;
}

std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

std::wstring utf16(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 1) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

// --- System DLLs from System32 only --------------------------------------------------------------
class SystemDll {
 public:
  explicit SystemDll(const wchar_t* name) : module_(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {}
  ~SystemDll() {
    if (module_) FreeLibrary(module_);
  }
  SystemDll(const SystemDll&) = delete;
  SystemDll& operator=(const SystemDll&) = delete;
  template <typename F>
  F* get(const char* name) const {
    return module_ ? reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(module_, name))) : nullptr;
  }

 private:
  HMODULE module_;
};

// The layouts the code relies on, as the Windows SDK declares them for x64 (what the installer's
// script once spelled by hand).
static_assert(sizeof(void*) == 8, "the plug-in is built for amd64-unicode installers");
static_assert(offsetof(WINTRUST_FILE_INFO, hFile) == 16 && sizeof(WINTRUST_FILE_INFO) == 32);
static_assert(offsetof(WINTRUST_DATA, pFile) == 40 && offsetof(WINTRUST_DATA, dwStateAction) == 48 &&
              offsetof(WINTRUST_DATA, hWVTStateData) == 56 && offsetof(WINTRUST_DATA, dwProvFlags) == 72);
static_assert(offsetof(CRYPT_PROVIDER_SGNR, csCertChain) == 12 && offsetof(CRYPT_PROVIDER_SGNR, pasCertChain) == 16 &&
              offsetof(CRYPT_PROVIDER_SGNR, pChainContext) == 56);
static_assert(offsetof(CRYPT_PROVIDER_CERT, pCert) == 8);
static_assert(sizeof(CERT_REVOCATION_PARA) == 48 && sizeof(CERT_REVOCATION_STATUS) == 24);
static_assert(sizeof(CERT_CHAIN_POLICY_PARA) == 16 && offsetof(CERT_CHAIN_POLICY_STATUS, dwError) == 4);
static_assert(offsetof(CERT_CONTEXT, pbCertEncoded) == 8 && offsetof(CERT_CONTEXT, cbCertEncoded) == 16);
static_assert(offsetof(RM_PROCESS_INFO, strAppName) == 12);
// commctrl.h packs the task dialog's structures to 1 byte.
static_assert(sizeof(TASKDIALOG_BUTTON) == 12 && sizeof(TASKDIALOGCONFIG) == 160 &&
              offsetof(TASKDIALOGCONFIG, cxWidth) == 156);

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

struct Crypto {
  SystemDll wintrust{L"wintrust.dll"};
  SystemDll crypt32{L"crypt32.dll"};
  decltype(&WinVerifyTrust) verify_trust = wintrust.get<decltype(WinVerifyTrust)>("WinVerifyTrust");
  decltype(&WTHelperProvDataFromStateData) provider_data =
      wintrust.get<decltype(WTHelperProvDataFromStateData)>("WTHelperProvDataFromStateData");
  decltype(&WTHelperGetProvSignerFromChain) provider_signer =
      wintrust.get<decltype(WTHelperGetProvSignerFromChain)>("WTHelperGetProvSignerFromChain");
  decltype(&CertGetNameStringW) name_string = crypt32.get<decltype(CertGetNameStringW)>("CertGetNameStringW");
  decltype(&CertVerifyRevocation) verify_revocation =
      crypt32.get<decltype(CertVerifyRevocation)>("CertVerifyRevocation");
  decltype(&CertVerifyCertificateChainPolicy) chain_policy =
      crypt32.get<decltype(CertVerifyCertificateChainPolicy)>("CertVerifyCertificateChainPolicy");
  decltype(&CryptHashCertificate2) hash_certificate =
      crypt32.get<decltype(CryptHashCertificate2)>("CryptHashCertificate2");

  bool complete() const {
    return verify_trust && provider_data && provider_signer && name_string && verify_revocation &&
           chain_policy && hash_certificate;
  }
};

std::string signer_name(const Crypto& crypto, PCCERT_CONTEXT cert) {
  wchar_t name[512] = {};
  crypto.name_string(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 512);
  return utf8(name);
}

// Asked of each certificate below the root, against its issuer, at the CRL or OCSP address it names.
// WinVerifyTrust was asked the same along the whole chain; asking again refuses as well where that
// answer was not applied (Wine's chain engine applies none under an untrusted root).
cart::installer::Revocation revocation(const Crypto& crypto, PCCERT_CONTEXT cert, PCCERT_CONTEXT issuer) {
  CERT_REVOCATION_PARA para{};
  para.cbSize = sizeof para;
  para.pIssuerCert = issuer;
  CERT_REVOCATION_STATUS status{};
  status.cbSize = sizeof status;
  void* context = const_cast<CERT_CONTEXT*>(cert);
  if (crypto.verify_revocation(kEncoding, CERT_CONTEXT_REVOCATION_TYPE, 1, &context, 0, &para, &status))
    return cart::installer::Revocation::good;
  return status.dwError == static_cast<DWORD>(CRYPT_E_REVOKED) ? cart::installer::Revocation::revoked
                                                                : cart::installer::Revocation::unknown;
}

bool microsoft_root(const Crypto& crypto, PCCERT_CHAIN_CONTEXT chain) {
  if (!chain) return false;
  CERT_CHAIN_POLICY_PARA para{};
  para.cbSize = sizeof para;
  para.dwFlags = MICROSOFT_ROOT_CERT_CHAIN_POLICY_CHECK_APPLICATION_ROOT_FLAG;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  return crypto.chain_policy(CERT_CHAIN_POLICY_MICROSOFT_ROOT, chain, &para, &status) && status.dwError == 0;
}

std::string sha256_hex(const Crypto& crypto, PCCERT_CONTEXT cert) {
  BYTE hash[32] = {};
  DWORD size = sizeof hash;
  if (!crypto.hash_certificate(BCRYPT_SHA256_ALGORITHM, 0, nullptr, cert->pbCertEncoded, cert->cbCertEncoded,
                               hash, &size) || size != sizeof hash)
    return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (BYTE b : hash) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

// The facts about the file open as `file` (which `path` names), with the verification's state open
// while the signer's chain is read, and closed after.
cart::installer::SignatureFacts signature_facts(const Crypto& crypto, HANDLE file, const std::wstring& path) {
  cart::installer::SignatureFacts facts;
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof file_info;
  file_info.pcwszFilePath = path.c_str();
  file_info.hFile = file;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  facts.signature_valid = crypto.verify_trust(nullptr, &action, &data) == 0;
  if (facts.signature_valid) {
    CRYPT_PROVIDER_DATA* provider = crypto.provider_data(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer = provider ? crypto.provider_signer(provider, 0, FALSE, 0) : nullptr;
    if (signer && signer->csCertChain > 0 && signer->pasCertChain && signer->pasCertChain[0].pCert) {
      facts.has_signer = true;
      const CRYPT_PROVIDER_CERT* chain = signer->pasCertChain;
      const std::size_t length = signer->csCertChain;
      facts.signer = signer_name(crypto, chain[0].pCert);
      facts.chain_length = length;
      for (std::size_t i = 0; i + 1 < length; ++i)
        facts.revocation.push_back(revocation(crypto, chain[i].pCert, chain[i + 1].pCert));
      facts.microsoft_root = microsoft_root(crypto, signer->pChainContext);
      facts.root_sha256 = sha256_hex(crypto, chain[length - 1].pCert);
    }
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  crypto.verify_trust(nullptr, &action, &data);
  return facts;
}

// The names of the programs the Restart Manager says hold `path`; empty when it cannot say.
std::vector<std::string> holders(const std::wstring& path) {
  SystemDll rstrtmgr(L"rstrtmgr.dll");
  const auto start = rstrtmgr.get<decltype(RmStartSession)>("RmStartSession");
  const auto register_resources = rstrtmgr.get<decltype(RmRegisterResources)>("RmRegisterResources");
  const auto get_list = rstrtmgr.get<decltype(RmGetList)>("RmGetList");
  const auto end = rstrtmgr.get<decltype(RmEndSession)>("RmEndSession");
  std::vector<std::string> names;
  if (!start || !register_resources || !get_list || !end) return names;
  DWORD session = 0;
  wchar_t key[CCH_RM_SESSION_KEY + 1] = {};
  if (start(&session, 0, key) != ERROR_SUCCESS) return names;
  const wchar_t* files[] = {path.c_str()};
  if (register_resources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
    std::vector<RM_PROCESS_INFO> found;
    // The list may grow between the two calls: ask again a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
      UINT needed = 0;
      UINT count = static_cast<UINT>(found.size());
      DWORD reasons = 0;
      const DWORD r = get_list(session, &needed, &count, found.empty() ? nullptr : found.data(), &reasons);
      if (r == ERROR_SUCCESS) {
        found.resize(count);
        break;
      }
      found.clear();
      if (r != ERROR_MORE_DATA) break;
      found.resize(needed);
    }
    for (const auto& process : found) names.push_back(utf8(process.strAppName));
  }
  end(session);
  return names;
}

// The runtime's retry question with buttons that say what they do; "" when Windows has no task
// dialog here (no comctl32 version 6) or it could not be shown.
std::wstring ask_retry(HWND owner, const std::wstring& title, const std::wstring& instruction,
                       const std::wstring& text, const std::wstring& retry, const std::wstring& go_on) {
  constexpr int kRetry = 1001;
  constexpr int kContinue = 1002;
  SystemDll comctl32(L"comctl32.dll");
  const auto task_dialog = comctl32.get<decltype(TaskDialogIndirect)>("TaskDialogIndirect");
  if (!task_dialog) return {};
  const TASKDIALOG_BUTTON buttons[] = {{kRetry, retry.c_str()}, {kContinue, go_on.c_str()}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = TD_WARNING_ICON;
  config.pszMainInstruction = instruction.c_str();
  config.pszContent = text.c_str();
  config.cButtons = 2;
  config.pButtons = buttons;
  config.nDefaultButton = kRetry;
  config.cxWidth = 250;   // dialog units: room for the longer button
  int pressed = 0;
  if (FAILED(task_dialog(&config, &pressed, nullptr, nullptr))) return {};
  return pressed == kRetry ? L"retry" : L"continue";
}

}  // namespace

// No exception may reach NSIS: each export answers its refusal (or today's words) instead. An
// exception that escaped all the same ends the process without libstdc++'s message, whose
// demangler would be 45 KB of the plug-in.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

extern "C" {

__declspec(dllexport) void VerifySignature(HWND, int string_size, wchar_t*, stack_t** top, extra_parameters*) try {
  const std::wstring handle = pop(top);
  const std::wstring path = pop(top);
  cart::installer::TrustRules rules;
  rules.signer = utf8(pop(top).c_str());
  rules.test_root = utf8(pop(top).c_str());
  HANDLE file = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(_wcstoi64(handle.c_str(), nullptr, 10)));
  cart::installer::Verdict verdict = cart::installer::Verdict::bad_signature;
  Crypto crypto;
  if (crypto.complete() && file && file != INVALID_HANDLE_VALUE)
    verdict = cart::installer::decide(signature_facts(crypto, file, path), rules);
  push(top, string_size, utf16(std::string(cart::installer::verdict_word(verdict))));
} catch (...) {
  push(top, string_size, L"bad-signature");
}

__declspec(dllexport) void HolderNames(HWND, int string_size, wchar_t*, stack_t** top, extra_parameters*) {
  const std::wstring path = pop(top);
  const std::wstring product = pop(top);
  try {
    push(top, string_size, utf16(cart::installer::holders_in_words(holders(path), utf8(product.c_str()))));
  } catch (...) {
    push(top, string_size, L"that program (or " + product + L")");
  }
}

__declspec(dllexport) void AskRetry(HWND, int string_size, wchar_t*, stack_t** top, extra_parameters*) {
  const std::wstring owner = pop(top);
  const std::wstring title = pop(top);
  const std::wstring instruction = pop(top);
  const std::wstring text = pop(top);
  const std::wstring retry = pop(top);
  const std::wstring go_on = pop(top);
  std::wstring answer;
  try {
    answer = ask_retry(reinterpret_cast<HWND>(static_cast<INT_PTR>(_wcstoi64(owner.c_str(), nullptr, 10))),
                       title, instruction, text, retry, go_on);
  } catch (...) {
  }
  push(top, string_size, answer);
}

}  // extern "C"
