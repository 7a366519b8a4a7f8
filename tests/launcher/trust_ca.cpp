// Adds a PEM certificate to the current user's trusted root authorities,
// as a user would with certmgr.msc, so that vesk.exe's WinHTTP accepts the
// throw-away authority of a test server. Only for the tests under Wine:
// Windows itself would ask the user first.
//
// usage: trust_ca.exe CERTIFICATE.pem

#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int wmain(int argc, wchar_t** argv);
int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: trust_ca CERTIFICATE.pem\n", stderr);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (pem.empty()) {
    std::fputs("trust_ca: cannot read the certificate\n", stderr);
    return 1;
  }
  DWORD size = 0;
  if (!::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr)) {
    std::fprintf(stderr, "trust_ca: not a PEM certificate: error %lu\n", ::GetLastError());
    return 1;
  }
  std::string der(size, '\0');
  ::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER,
                         reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
  HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (!store ||
      !::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                          reinterpret_cast<const BYTE*>(der.data()), size,
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
    std::fprintf(stderr, "trust_ca: cannot add the certificate: error %lu\n", ::GetLastError());
    return 1;
  }
  ::CertCloseStore(store, 0);
  return 0;
}
