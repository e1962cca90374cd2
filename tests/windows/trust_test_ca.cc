// Adds the CA of the peer's trusted servers (PEM text in CORVANE_PEER_CA_PEM)
// to the machine's trusted roots, so verified connections to them succeed.
// Meant for a throw-away Wine prefix only; run in a process of its own
// before the tests that need it.
#include "platform/windows/windows_h.h"
// After windows.h, which it needs.
#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/system.h"
#include "windows/peer_protocol.h"

int main() {
  std::string pem = corvane::platform::GetEnv(corvane::testing::kPeerCaPem);
  if (pem.empty()) {
    std::fprintf(stderr, "trust_test_ca: %s is not set\n", corvane::testing::kPeerCaPem);
    return 1;
  }
  DWORD size = 0;
  if (!::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                              nullptr)) {
    std::fprintf(stderr, "trust_test_ca: not a PEM certificate (error %lu)\n", ::GetLastError());
    return 1;
  }
  std::vector<BYTE> der(size);
  ::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                         nullptr);
  HCERTSTORE root =
      ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (root == nullptr) {
    std::fprintf(stderr, "trust_test_ca: cannot open the Root store (error %lu)\n",
                 ::GetLastError());
    return 1;
  }
  BOOL ok = ::CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), size,
                                               CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  DWORD code = ::GetLastError();
  ::CertCloseStore(root, 0);
  if (!ok) {
    std::fprintf(stderr, "trust_test_ca: cannot add the CA (error %lu)\n", code);
    return 1;
  }
  std::printf("trust_test_ca: the test CA is trusted\n");
  return 0;
}
