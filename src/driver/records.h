#pragma once

// Byte layouts shared with the register's driver library velmoext.dll. They
// must match the library byte for byte on every target; the static_asserts
// below hold on 32-bit Windows (where 64-bit fields align to 8), 32-bit Linux
// (where they align to 4) and the 64-bit builds alike.

#include <cstddef>
#include <cstdint>

namespace velmo {

#pragma pack(push, 4)

// One sale line, read by velmoext_add_sale_item; also the buffer of
// velmoext_section_data (Name = section name, Multiplier = VAT rate x 100).
struct VelmoEcrSaleItem {
  std::uint64_t UnitPrice;       // kuruş
  std::uint32_t Multiplier;      // thousandths of a piece
  std::int32_t DiscountRate;     // whole percent, negative for a discount
  std::uint64_t DiscountAmount;  // kuruş
  char Name[97];                 // zero-terminated, at most 96 bytes of text
  std::uint8_t Section;          // 1 to 8
  std::uint8_t Padding[2];
  std::int32_t Unit;  // always 0
};

// Running totals of the open sale.
struct VelmoEcrSaleTotals {
  std::uint64_t TotalAmount;
  std::uint64_t TotalVat;
  std::uint64_t AmountToPay;
  std::uint64_t CashPaymentAmount;
  std::uint64_t CreditCardPaymentAmount;
  std::uint32_t ItemCount;
  // The library's own declaration may carry trailing padding; spare zero
  // bytes cost nothing and keep a longer write inside the record.
  std::uint32_t Reserved[3];
};

// VAT breakdown of the finished sale; slot i of the three arrays is one rate.
struct VelmoEcrVatData {
  std::uint32_t VatRates[8];    // hundredths of a percent
  std::uint64_t VatAmounts[8];  // kuruş
  std::uint64_t Amounts[8];     // kuruş, gross
};

// Identity of the finished receipt.
struct VelmoSaleReceipt {
  std::uint32_t ReceiptNo;
  std::uint32_t ZNo;
  std::uint32_t EruNo;
  std::uint32_t DateTime;
};

#pragma pack(pop)

static_assert(offsetof(VelmoEcrSaleItem, UnitPrice) == 0);
static_assert(offsetof(VelmoEcrSaleItem, Multiplier) == 8);
static_assert(offsetof(VelmoEcrSaleItem, DiscountRate) == 12);
static_assert(offsetof(VelmoEcrSaleItem, DiscountAmount) == 16);
static_assert(offsetof(VelmoEcrSaleItem, Name) == 24);
static_assert(offsetof(VelmoEcrSaleItem, Section) == 121);
static_assert(offsetof(VelmoEcrSaleItem, Unit) == 124);
static_assert(sizeof(VelmoEcrSaleItem) == 128);

static_assert(offsetof(VelmoEcrSaleTotals, TotalAmount) == 0);
static_assert(offsetof(VelmoEcrSaleTotals, TotalVat) == 8);
static_assert(offsetof(VelmoEcrSaleTotals, AmountToPay) == 16);
static_assert(offsetof(VelmoEcrSaleTotals, CashPaymentAmount) == 24);
static_assert(offsetof(VelmoEcrSaleTotals, CreditCardPaymentAmount) == 32);
static_assert(offsetof(VelmoEcrSaleTotals, ItemCount) == 40);

static_assert(offsetof(VelmoEcrVatData, VatRates) == 0);
static_assert(offsetof(VelmoEcrVatData, VatAmounts) == 32);
static_assert(offsetof(VelmoEcrVatData, Amounts) == 96);
static_assert(sizeof(VelmoEcrVatData) == 160);

static_assert(offsetof(VelmoSaleReceipt, ReceiptNo) == 0);
static_assert(offsetof(VelmoSaleReceipt, ZNo) == 4);
static_assert(offsetof(VelmoSaleReceipt, EruNo) == 8);
static_assert(offsetof(VelmoSaleReceipt, DateTime) == 12);
static_assert(sizeof(VelmoSaleReceipt) == 16);

}  // namespace velmo
