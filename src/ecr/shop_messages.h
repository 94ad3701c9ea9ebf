#pragma once

#include <string>

namespace velmo::shop_messages {

// What the shop's staff read of a failure, in Turkish, in one place: the
// "error" of a register-facing answer. The raw text beside it stays English.

inline constexpr const char* kNotPaired =
    "Cihaz eşleştirilmemiş — dozaradi4.exe ile eşleştirin (ECR: Servis > 0.Diğer > 3.Harici "
    "Uygulamalar > 1.Uygulama Eşle)";
inline constexpr const char* kPaperOut = "Yazarkasada kağıt bitti — kağıt yükleyin";
inline constexpr const char* kPairingBroken = "Eşleştirme/şifreleme hatası — dozaradi4.exe ile yeniden eşleştirin";
inline constexpr const char* kLinkLostSaleCancelled = "Bağlantı kesildi — yeniden bağlanıldı, işlem iptal edildi";
inline constexpr const char* kSaleEndTimedOut = "Satış sonlandırma zaman aşımına uğradı";
inline constexpr const char* kStuckSaleCancelled = "Satış zaman aşımına uğradı — iptal edildi";
inline constexpr const char* kCardDeclined = "Kart işlemi reddedildi";

// The library could not be loaded, and why.
inline std::string libraryNotLoaded(const std::string& cause) { return "velmoext.dll yüklenemedi: " + cause; }

// The link to the paired register could not be set up again; resultName is
// the driver's.
inline std::string linkNotRestored(const std::string& resultName) {
  return "ECR bağlantısı kurulamadı: " + resultName;
}

// A pairing whose register never dialled in; detail as the driver named it.
inline std::string registerDidNotDialIn(const std::string& detail) {
  return "ECR bağlantısı kurulamadı — cihazın ağda olduğundan emin olun (dozaradi4.exe eşlemesi gerekir) "
         "[detail=" +
         detail + "]";
}

}  // namespace velmo::shop_messages
