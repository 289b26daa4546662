// Ciphers in every mode against published vectors (NIST CAVP and SP 800-38A,
// RFC 3686, IEEE 1619 XTS, RFC 3962 ciphertext stealing, the SM4 standard
// and draft-ribose-cfrg-sm4), in one piece and streamed, both ways.
#include <gtest/gtest.h>
#include <mbedtls/aes.h>

#include <random>

#include <algorithm>
#include "hex.h"
#include "optee_crypto/cipher.h"

namespace optee_crypto {
namespace {

using test::hex;
using test::text;
using test::to_hex;

// Runs Cipher against published vectors, against mbedTLS and against inputs it must refuse. Rows
// of hex from kCases feed the Cipher_vectors tests, and kCtsCases feeds the ciphertext stealing
// test; both go through run(), which cuts a message into init, some updates and one final. The
// other tests drive Cipher directly to check a copy taken mid-message, wrong lengths and wrong
// call order. A Cipher needs init first, then update calls, and a successful final ends the
// message until init is called again. The tests share only constant tables, so none depends on
// another having run.
struct Cipher_case {
  const char *source;
  Cipher_alg alg;
  // For 3DES, 32 hex digits give a two-key key and 48 a three-key one. For XTS this is only the
  // data key; the tweak key goes in key2.
  const char *key;
  // Filled in for the XTS rows only. It must be as long as key there, because init refuses halves
  // of different lengths.
  const char *key2;
  // For CTR this is the whole initial 16-byte counter block, not just a nonce. The RFC 3686 rows
  // therefore end in 00000001, the block counter that starts at one. For XTS it is the 16-byte
  // tweak value of the data unit.
  const char *iv;
  const char *pt;
  const char *ct;
};

// A row for ECB or CBC must hold whole blocks, since run() sends all of it through update: a
// 20-byte AES message would end in a 4-byte piece, which update refuses. CTR rows may have any
// length, such as the 36-byte ones. XTS rows need at least 16 bytes; the 200-bit ones are 25
// bytes, one block plus 9, and so exercise stealing.
const Cipher_case kCases[] = {
    {"SP 800-38A ECB GFSbox 128", Cipher_alg::aes_ecb, "00000000000000000000000000000000", "", "",
     "f34481ec3cc627bacd5dc3fb08f273e6", "0336763e966d92595a567cc9ce537f5e"},
    {"AES ECB MMT 128", Cipher_alg::aes_ecb, "edfdb257cb37cdf182c5455b0c0efebb", "", "",
     "1695fe475421cace3557daca01f445ff", "7888beae6e7a426332a7eaa2f808e637"},
    {"AES ECB MMT 128", Cipher_alg::aes_ecb, "7723d87d773a8bbfe1ae5b081235b566", "", "",
     "1b0a69b7bc534c16cecffae02cc5323190ceb413f1db3e9f0f79ba654c54b60e",
     "ad5b089515e7821087c61652dc477ab1f2cc6331a70dfc59c9ffb0c723c682f6"},
    {"AES ECB MMT 128", Cipher_alg::aes_ecb, "280afe063216a10b9cad9b2095552b16", "", "",
     "6f172bb6ec364833411841a8f9ea2051735d600538a9ea5e8cd2431a432903c1d6178988b616ed76e00036c5b28ccd8b",
     "4cc2a8f13c8c7c36ed6a814db7f26900c7e04df49cbad916ce6a44d0ae4fe7edc0b402794675b3694933ebbc356525d8"},
    {"AES CBC MMT 128", Cipher_alg::aes_cbc, "1f8e4973953f3fb0bd6b16662e9a3c17", "",
     "2fe2b333ceda8f98f4a99b40d2cd34a8", "45cf12964fc824ab76616ae2f4bf0822",
     "0f61c4d44c5147c03c195ad7e2cc12b2"},
    {"AES CBC MMT 128", Cipher_alg::aes_cbc, "0700d603a1c514e46b6191ba430a3a0c", "",
     "aad1583cd91365e3bb2f0c3430d065bb", "068b25c7bfb1f8bdd4cfc908f69dffc5ddc726a197f0e5f720f730393279be91",
     "c4dc61d9725967a3020104a9738f23868527ce839aab1752fd8bdb95a82c4d00"},
    {"AES CBC MMT 128", Cipher_alg::aes_cbc, "3348aa51e9a45c2dbe33ccc47f96e8de", "",
     "19153c673160df2b1d38c28060e59b96",
     "9b7cee827a26575afdbb7c7a329f887238052e3601a7917456ba61251c214763d5e1847a6ad5d54127a399ab07ee3599",
     "d5aed6c9622ec451a15db12819952b6752501cf05cdbf8cda34a457726ded97818e1f127a28d72db5652749f0c6afee5"},
    {"RFC 3686 AES-128 CTR", Cipher_alg::aes_ctr, "ae6852f8121067cc4bf7a5765577f39e", "",
     "00000030000000000000000000000001", "53696e676c6520626c6f636b206d7367",
     "e4095d4fb7a7b3792d6175a3261311b8"},
    {"RFC 3686 AES-128 CTR", Cipher_alg::aes_ctr, "7e24067817fae0d743d6ce1f32539163", "",
     "006cb6dbc0543b59da48d90b00000001", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "5104a106168a72d9790d41ee8edad388eb2e1efc46da57c8fce630df9141be28"},
    {"RFC 3686 AES-128 CTR", Cipher_alg::aes_ctr, "7691be035e5020a8ac6e618529f9a0dc", "",
     "00e0017b27777f3f4a1786f000000001",
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20212223",
     "c1cf48a89f2ffdd9cf4652e9efdb72d74540a42bde6d7836d59a5ceaaef3105325b2072f"},
    {"AES ECB MMT 192", Cipher_alg::aes_ecb, "61396c530cc1749a5bab6fbcf906fe672d0c4ab201af4554", "", "",
     "60bcdb9416bac08d7fd0d780353740a5", "24f40c4eecd9c49825000fcb4972647a"},
    {"AES ECB MMT 192", Cipher_alg::aes_ecb, "c9c86a51224e5f1916d3f33a602f697afc852a2c44d30d5f", "", "",
     "64145e61e61cd96f796b187464fabbde6f42e693f501f1d73b3c606f00801506",
     "502a73e4051cfac8fe6343211a129f5a5f56710c41b32c84da978dda2cec34ad"},
    {"AES ECB MMT 192", Cipher_alg::aes_ecb, "c4854919c324d381bbef9bea771172f6e4563ffbd1e1e956", "", "",
     "07d3781a71e87b8cf12cac4616f9c7a819be57a0770a7a66e0e6e469506826897c8530866f2715b8757f0f01389dc301",
     "0b0455954e477e87d1a338414f8ac4d760efb70e5770e5d496b31152cb07e9316378f7fd38c6903b31d4f1b1a53931af"},
    {"AES CBC MMT 192", Cipher_alg::aes_cbc, "ba75f4d1d9d7cf7f551445d56cc1a8ab2a078e15e049dc2c", "",
     "531ce78176401666aa30db94ec4a30eb", "c51fc276774dad94bcdc1d2891ec8668",
     "70dd95a14ee975e239df36ff4aee1d5d"},
    {"AES CBC MMT 192", Cipher_alg::aes_cbc, "eab3b19c581aa873e1981c83ab8d83bbf8025111fb2e6b21", "",
     "f3d6667e8d4d791e60f7505ba383eb05", "9d4e4cccd1682321856df069e3f1c6fa391a083a9fb02d59db74c14081b3acc4",
     "51d44779f90d40a80048276c035cb49ca2a47bcb9b9cf7270b9144793787d53f"},
    {"AES CBC MMT 192", Cipher_alg::aes_cbc, "16c93bb398f1fc0cf6d68fc7a5673cdf431fa147852b4a2d", "",
     "eaaeca2e07ddedf562f94df63f0a650f",
     "c5ce958613bf741718c17444484ebaf1050ddcacb59b9590178cbe69d7ad7919608cb03af13bbe04f3506b718a301ea0",
     "ed6a50e0c6921d52d6647f75d67b4fd56ace1fedb8b5a6a997b4d131640547d22c5d884a75e6752b5846b5b33a5181f4"},
    {"RFC 3686 AES-192 CTR", Cipher_alg::aes_ctr, "16af5b145fc9f579c175f93e3bfb0eed863d06ccfdb78515", "",
     "0000004836733c147d6d93cb00000001", "53696e676c6520626c6f636b206d7367",
     "4b55384fe259c9c84e7935a003cbe928"},
    {"RFC 3686 AES-192 CTR", Cipher_alg::aes_ctr, "7c5cb2401b3dc33c19e7340819e0f69c678c3db8e6f6a91a", "",
     "0096b03b020c6eadc2cb500d00000001", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "453243fc609b23327edfaafa7131cd9f8490701c5ad4a79cfc1fe0ff42f4fb00"},
    {"RFC 3686 AES-192 CTR", Cipher_alg::aes_ctr, "02bf391ee8ecb159b959617b0965279bf59b60a786d3e0fe", "",
     "0007bdfd5cbd60278dcc091200000001",
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20212223",
     "96893fc55e5c722f540b7dd1ddf7e758d288bc95c69165884536c811662f2188abee0935"},
    {"AES ECB MMT 256", Cipher_alg::aes_ecb,
     "cc22da787f375711c76302bef0979d8eddf842829c2b99ef3dd04e23e54cc24b", "", "",
     "ccc62c6b0a09a671d64456818db29a4d", "df8634ca02b13a125b786e1dce90658b"},
    {"AES ECB MMT 256", Cipher_alg::aes_ecb,
     "7a52e4d342aa07255a7e7c34266cf7302abe2d4dd7ec4468a46187ee61825ffa", "", "",
     "7e771c6ee4b26db89050e982ba7e9803c8da34606434dd85d2910e538076d001",
     "a91d8b2ddf37520bc469470ad0dd6394923143ce55386beb1f9c4bd51584658e"},
    {"AES ECB MMT 256", Cipher_alg::aes_ecb,
     "605c4139c961b496ca5148f1bdb1bb1901f2101943a0ec10fcdc403d3b0c285a", "", "",
     "68c9885ba2be03181f65f1e04e83d6ba6880467550bcf099be26dc9d9c0af15ab02abac07c116ac862a41da90cfa604f",
     "a7603d29bbba4c77208bf2f3df9f5ec85204adce012299f2cce7b326ce78f5cf8040343dd291e8cf9f3645726368dc20"},
    {"AES CBC MMT 256", Cipher_alg::aes_cbc,
     "6ed76d2d97c69fd1339589523931f2a6cff554b15f738f21ec72dd97a7330907", "",
     "851e8764776e6796aab722dbb644ace8", "6282b8c05c5c1530b97d4816ca434762",
     "6acc04142e100a65f51b97adf5172c41"},
    {"AES CBC MMT 256", Cipher_alg::aes_cbc,
     "dce26c6b4cfb286510da4eecd2cffe6cdf430f33db9b5f77b460679bd49d13ae", "",
     "fdeaa134c8d7379d457175fd1a57d3fc", "50e9eee1ac528009e8cbcd356975881f957254b13f91d7c6662d10312052eb00",
     "2fa0df722a9fd3b64cb18fb2b3db55ff2267422757289413f8f657507412a64c"},
    {"AES CBC MMT 256", Cipher_alg::aes_cbc,
     "fe8901fecd3ccd2ec5fdc7c7a0b50519c245b42d611a5ef9e90268d59f3edf33", "",
     "bd416cb3b9892228d8f1df575692e4d0",
     "8d3aa196ec3d7c9b5bb122e7fe77fb1295a6da75abe5d3a510194d3a8a4157d5c89d40619716619859da3ec9b247ced9",
     "608e82c7ab04007adb22e389a44797fed7de090c8c03ca8a2c5acd9e84df37fbc58ce8edb293e98f02b640d6d1d72464"},
    {"RFC 3686 AES-256 CTR", Cipher_alg::aes_ctr,
     "776beff2851db06f4c8a0542c8696f6c6a81af1eec96b4d37fc1d689e6c1c104", "",
     "00000060db5672c97aa8f0b200000001", "53696e676c6520626c6f636b206d7367",
     "145ad01dbf824ec7560863dc71e3e0c0"},
    {"RFC 3686 AES-256 CTR", Cipher_alg::aes_ctr,
     "f6d66d6bd52d59bb0796365879eff886c66dd51a5b6a99744b50590c87a23884", "",
     "00faac24c1585ef15a43d87500000001", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "f05e231b3894612c49ee000b804eb2a9b8306b508f839d6a5530831d9344af1c"},
    {"RFC 3686 AES-256 CTR", Cipher_alg::aes_ctr,
     "ff7a617ce69148e4f1726e2f43581de2aa62d9f805532edff1eed687fb54153d", "",
     "001cc5b751a51d70a1c1114800000001",
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20212223",
     "eb6c52821d0bbbf7ce7594462aca4faab407df866569fd07f48cc0b583d6071f1ec0e6b8"},
    {"DES ECB inverse permutation", Cipher_alg::des_ecb, "0101010101010101", "", "", "95f8a5e5dd31d900",
     "8000000000000000"},
    {"DES ECB inverse permutation", Cipher_alg::des_ecb, "0101010101010101", "", "", "dd7f121ca5015619",
     "4000000000000000"},
    {"DES CBC inverse permutation", Cipher_alg::des_cbc, "0101010101010101", "", "0000000000000000",
     "95f8a5e5dd31d900", "8000000000000000"},
    {"DES CBC inverse permutation", Cipher_alg::des_cbc, "0101010101010101", "", "0000000000000000",
     "dd7f121ca5015619", "4000000000000000"},
    {"3DES ECB MMT two keys", Cipher_alg::des3_ecb, "ad192fd064b5579e7a4fb3c8f794f22a", "", "",
     "13bad542f3652d67", "908e543cf2cb254f"},
    {"3DES ECB MMT two keys", Cipher_alg::des3_ecb, "259df16e7af804fe83b90e9bf7c7e557", "", "",
     "a4619c433bbd6787c07c81728f9ac9fa", "9e06de155c483c6bcfd834dbc8bd5830"},
    {"3DES ECB MMT two keys", Cipher_alg::des3_ecb, "326b494cd33ee65737ae5ebf46dff2dc", "", "",
     "0654b84f30cbb2846bccd9d56463d6db9e12f3465b2322ce", "dec0c5935e5430f98ad636fa3d7caff1946766bdc201edd9"},
    {"3DES ECB MMT three keys", Cipher_alg::des3_ecb, "a2b5bc67da13dc92cd9d344aa238544a0e1fa79ef76810cd", "",
     "", "329d86bdf1bc5af4", "d946c2756d78633f"},
    {"3DES ECB MMT three keys", Cipher_alg::des3_ecb, "49e692290d2a5e46bace79b9648a4c5d491004c262dc9d49", "",
     "", "6b1540781b01ce1997adae102dbf3c5b", "4d0dc182d6e481ac4a3dc6ab6976ccae"},
    {"3DES ECB MMT three keys", Cipher_alg::des3_ecb, "c16189f43451196bfb4c438580c20408571f0d5e4a586491", "",
     "", "dd9a97741093334bd0c9761105cfb79cc3bac34a7c85bd8a",
     "d2f3f1d32a9ea09b5acb589c41a07320fb8d33a2fc2b0ed2"},
    {"3DES CBC MMT two keys", Cipher_alg::des3_cbc, "34a41a8c293176c1b30732ecfe38ae8a", "",
     "f55b4855228bd0b4", "7dd880d2a9ab411c", "c91892948b6cadb4"},
    {"3DES CBC MMT two keys", Cipher_alg::des3_cbc, "70a88fa1dfb9942fa77f40157ffef2ad", "",
     "ece08ce2fdc6ce80", "bc225304d5a3a5c9918fc5006cbc40cc", "27f67dc87af7ddb4b68f63fa7c2d454a"},
    {"3DES CBC MMT two keys", Cipher_alg::des3_cbc, "e091790be55be0bc0780153861a84adc", "",
     "fd7d430f86fbbffe", "03c7fffd7f36499c703dedc9df4de4a92dd4382e576d6ae9",
     "053aeba85dd3a23bfbe8440a432f9578f312be60fb9f0035"},
    {"3DES CBC MMT three keys", Cipher_alg::des3_cbc, "b5cb1504802326c73df186e3e352a20de643b0d63ee30e37", "",
     "43f791134c5647ba", "dcc153cef81d6f24", "92538bd8af18d3ba"},
    {"3DES CBC MMT three keys", Cipher_alg::des3_cbc, "a49d7564199e97cb529d2c9d97bf2f98d35edf57ba1f7358", "",
     "c2e999cb6249023c", "c689aee38a301bb316da75db36f110b5", "e9afaba5ec75ea1bbe65506655bb4ecb"},
    {"3DES CBC MMT three keys", Cipher_alg::des3_cbc, "1a5d4c0825072a15a8ad9dfdaeda8c048adffb85bc4fced0", "",
     "7fcfa736f7548b6f", "983c3edacd939406010e1bc6ff9e12320ac5008117fa8f84",
     "d84fa24f38cf451ca2c9adc960120bd8ff9871584fe31cee"},
    {"SM4 CBC, draft-ribose-cfrg-sm4", Cipher_alg::sm4_cbc, "0123456789abcdeffedcba9876543210", "",
     "000102030405060708090a0b0c0d0e0f", "aaaaaaaabbbbbbbbccccccccddddddddeeeeeeeeffffffffaaaaaaaabbbbbbbb",
     "78ebb11cc40b0a48312aaeb2040244cb4cb7016951909226979b0d15dc6a8f6d"},
    {"SM4 CBC, draft-ribose-cfrg-sm4", Cipher_alg::sm4_cbc, "fedcba98765432100123456789abcdef", "",
     "000102030405060708090a0b0c0d0e0f", "aaaaaaaabbbbbbbbccccccccddddddddeeeeeeeeffffffffaaaaaaaabbbbbbbb",
     "0d3a6ddc2d21c698857215587b7bb59a91f2c147911a4144665e1fa1d40bae38"},
    {"IEEE 1619 / XTSVS AES-128 128 bits", Cipher_alg::aes_xts, "a1b90cba3f06ac353b2c343876081762",
     "090923026e91771815f29dab01932f2f", "4faef7117cda59c66e4b92013e768ad5",
     "ebabce95b14d3c8d6fb350390790311c", "778ae8b43cb98d5a825081d5be471c63"},
    {"IEEE 1619 / XTSVS AES-128 128 bits", Cipher_alg::aes_xts, "8f59462c1327fd6411cb6b02c04bf0a1",
     "29f145c276a38693c745de3118c90a2f", "f2b86793b29e730e4a627b6ee161706c",
     "f7049f8aa312aeb1ab99ad11a1d7a720", "e59fca86c3c906f3df67418636a28767"},
    {"IEEE 1619 / XTSVS AES-128 256 bits", Cipher_alg::aes_xts, "b7b93f516aef295eff3a29d837cf1f13",
     "5347e8a21dae616ff5062b2e8d78ce5e", "873edea653b643bd8bcf51403197ed14",
     "236f8a5b58dd55f6194ed70c4ac1a17f1fe60ec9a6c454d087ccb77d6b638c47",
     "22e6a3c6379dcf7599b052b5a749c7f78ad8a11b9f1aa9430cf3aef445682e19"},
    {"IEEE 1619 / XTSVS AES-128 256 bits", Cipher_alg::aes_xts, "750372c3d82f63382867be6662acfa4a",
     "259be3fa9bc662a1154ffaaed8b448a5", "93a29254c47e4260669621307d4f5cd3",
     "d8e3a56559a436ce0d8b212c80a88b23af62b0e598f208e03c1f2e9fa563a54b",
     "495f7855535efd133464dc9a9abf8a0f28facbce21bd3c22178ec489b799e491"},
    {"IEEE 1619 / XTSVS AES-128 200 bits", Cipher_alg::aes_xts, "394c97881abd989d29c703e48a72b397",
     "a7acf51b59649eeea9b33274d8541df4", "4b15c684a152d485fe9937d39b168c29",
     "2f3b9dcfbae729583b1d1ffdd16bb6fe2757329435662a78f0",
     "f3473802e38a3ffef4d4fb8e6aa266ebde553a64528a06463e"},
    {"IEEE 1619 / XTSVS AES-128 200 bits", Cipher_alg::aes_xts, "8afb90c2ec924c4b0b0bd840fb1efc84",
     "2c9385a14d1ca95bd4d12cbf9ab588ed", "b2f8c6374eb275c1744e85aa21f8ea6b",
     "d9d8f00683bcd489154882290f24624726e093390783d4959a",
     "f4bbaa8ebd480d2a2a371beab3d8b387c02282678c6000227b"},
    {"IEEE 1619 / XTSVS AES-256 256 bits", Cipher_alg::aes_xts,
     "1ea661c58d943a0e4801e42f4b0947149e7f9f8e3e68d0c7505210bd311a0e7c",
     "d6e13ffdf2418d8d1911c004cda58da3d619b7e2b9141e58318eea392cf41b08", "adf8d92627464ad2f0428e84a9f87564",
     "2eedea52cd8215e1acc647e810bbc3642e87287f8d2e57e36c0a24fbc12a202e",
     "cbaad0e2f6cea3f50b37f934d46a9b130b9d54f07e34f36af793e86f73c6d7db"},
    {"IEEE 1619 / XTSVS AES-256 256 bits", Cipher_alg::aes_xts,
     "e149be00177d76b7c1d85bcbb6b5054ee10b9f51cd73f59e0840628b9e7d854e",
     "2e1c0ab0537186a2a7c314bbc5eb23b6876a26bcdbf9e6b758d1cae053c2f278", "0ea18818fab95289b1caab4e61349501",
     "f5f101d8e3a7681b1ddb21bd2826b24e32990bca49b39291b5369a9bca277d75",
     "5bf2479393cc673306fbb15e72600598e33d4d8a470727ce098730fd80afa959"},
    {"SM4 standard example", Cipher_alg::sm4_ecb, "0123456789abcdeffedcba9876543210", "", "",
     "0123456789abcdeffedcba9876543210", "681edf34d206965e86b3e94f536e4246"},
    {"SM4 CTR, draft-ribose-cfrg-sm4", Cipher_alg::sm4_ctr, "0123456789abcdeffedcba9876543210", "",
     "000102030405060708090a0b0c0d0e0f",
     "aaaaaaaaaaaaaaaabbbbbbbbbbbbbbbbccccccccccccccccddddddddddddddddeeeeeeeeeeeeeeeeffffffffffffffff"
     "aaaaaaaaaaaaaaaabbbbbbbbbbbbbbbb",
     "ac3236cb970cc20791364c395a1342d1a3cbc1878c6f30cd074cce385cdd70c7f234bc0e24c11980fd1286310ce37b92"
     "6e02fcd0faa0baf38b2933851d824514"},
    {"SP 800-38A F.5.1 CTR-AES128", Cipher_alg::aes_ctr, "2b7e151628aed2a6abf7158809cf4f3c", "",
     "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52ef"
     "f69f2445df4f9b17ad2b417be66c3710",
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff5ae4df3edbd5d35e5b4f09020db03eab"
     "1e031dda2fbe03d1792170a0f3009cee"},
};

// The RFC 3962 examples: AES-128 with ciphertext stealing, IV zero.
const char kCtsKey[] = "636869636b656e207465726979616b69";
// Exactly 64 bytes long. Each row of kCtsCases encrypts a prefix of it, so no row can have a len
// above 64 unless this text grows.
const char kCtsText[] = "I would like the General Gau's Chicken, please, and wonton soup.";
struct Cts_case {
  size_t len;
  // Compared with the output of to_hex as a string, without a round trip through hex(), so it must
  // be spelled just as to_hex prints it, in lower case.
  const char *ct;
};
// The last two ciphertext blocks are swapped even when the message is a whole number of blocks.
// The 48-byte row shows it: the block beginning 39312523 comes last there, although it is the
// second CBC block, and in the 64-byte row the same block stands second because the swap has moved
// on to blocks three and four. Shorter rows cut the final piece: 17 bytes give one full block and
// then the single byte 97.
const Cts_case kCtsCases[] = {
    {17, "c6353568f2bf8cb4d8a580362da7ff7f97"},
    {31, "fc00783e0efdb2c1d445d4c8eff7ed2297687268d6ecccc0c07b25e25ecfe5"},
    {32, "39312523a78662d5be7fcbcc98ebf5a897687268d6ecccc0c07b25e25ecfe584"},
    {47, "97687268d6ecccc0c07b25e25ecfe584b3fffd940c16a18c1b5549d2f838029e39312523a78662d5be7fcbcc98ebf5"},
    {48, "97687268d6ecccc0c07b25e25ecfe5849dad8bbb96c4cdc03bc103e1a194bbd839312523a78662d5be7fcbcc98ebf5a8"},
    {64,
     "97687268d6ecccc0c07b25e25ecfe58439312523a78662d5be7fcbcc98ebf5a84807efe836ee89a526730dbc2f7bc840"
     "9dad8bbb96c4cdc03bc103e1a194bbd8"},
};

// These modes treat a partial last block together with the full block before it, so both must
// reach the cipher in the same final call. run() uses this to decide how much to hold back.
bool two_block_mode(Cipher_alg alg) {
  return alg == Cipher_alg::aes_cts || alg == Cipher_alg::aes_xts;
}
// CTR only XORs a keystream onto the data, so pieces of any size are allowed and a piece may stop
// in the middle of a block.
bool stream_mode(Cipher_alg alg) {
  return alg == Cipher_alg::aes_ctr || alg == Cipher_alg::sm4_ctr;
}

// Runs the whole message through init, updates of `chunk` bytes (rounded to
// what the mode takes) and final, as a caller that buffers would.
Bytes run(Cipher_alg alg, Direction dir, const Bytes &key, const Bytes &key2, const Bytes &iv,
          const Bytes &in, size_t chunk) {
  auto c = Cipher::create(alg);
  // EXPECT is used throughout this function because the ASSERT macros return without a value,
  // which does not compile in a function that returns Bytes.
  EXPECT_EQ(c->init(dir, key, key2, iv), Status::ok);
  const size_t b = cipher_block_length(alg);
  size_t tail = in.size();
  // Leaves 17 to 32 bytes for final and a whole number of blocks for update. With 47 bytes, (47 -
  // 17) / 16 is 1, so the tail is 31 and the body 16; with 64 bytes the quotient is 2, so tail and
  // body are both 32. Messages up to 32 bytes go to final whole. The size test also matters for a
  // 16-byte XTS message, where the unsigned 16 - 17 would wrap round.
  if (two_block_mode(alg) && in.size() > 32) tail = in.size() - 16 * ((in.size() - 17) / 16);
  // Block modes have nothing to hold back, so here final is called with empty input and must still
  // succeed, reporting zero bytes written.
  if (!two_block_mode(alg) && !stream_mode(alg)) tail = 0;
  // Gives final an odd remainder to work on, usually not ending where a block does. A 16-byte
  // message has a tail of 2 and a body of 14, so final has to go on inside the keystream block
  // that the updates began.
  if (stream_mode(alg)) tail = in.size() % 7;
  // The 32 spare bytes keep the room offered to each call larger than its input, so no call here
  // depends on an exact fit.
  Bytes out(in.size() + 32);
  size_t pos = 0;
  const size_t body = in.size() - tail;
  while (pos < body) {
    // For block modes the piece is chunk rounded down to whole blocks, but at least one block. A
    // chunk of 5 becomes 16 for AES and 8 for DES, while a chunk of 16 sends two DES blocks at a
    // time. For CTR the chunk is used as it is, so a 14-byte body goes in as 5, 5 and 4.
    size_t n = std::min(body - pos, stream_mode(alg) ? chunk : std::max(b, chunk / b * b));
    // Goes in as the space available and comes back as the number of bytes written, so it has to
    // be set again before every call.
    size_t room = out.size() - pos;
    EXPECT_EQ(c->update(Byte_view(in).subspan(pos, n), out.data() + pos, &room), Status::ok);
    // update must hand back as many bytes as it was given. If it kept some for later, the pieces
    // would no longer line up with pos and the output would have gaps.
    EXPECT_EQ(room, n);
    pos += n;
  }
  size_t room = out.size() - pos;
  EXPECT_EQ(c->final(Byte_view(in).subspan(pos), out.data() + pos, &room), Status::ok);
  // Together with the check in the loop this shows that total output length equals input length:
  // no padding is added, and stealing does not lengthen the message.
  EXPECT_EQ(room, in.size() - pos);
  out.resize(in.size());
  return out;
}

class Cipher_vectors : public ::testing::TestWithParam<Cipher_case> {};

TEST_P(Cipher_vectors, EncryptsAndDecryptsInOnePieceAndStreamed) {
  const auto &c = GetParam();
  const Bytes key = hex(c.key), key2 = hex(c.key2), iv = hex(c.iv), pt = hex(c.pt), ct = hex(c.ct);
  // The first value is larger than any message here, so the body goes through in a single update.
  // The value 16 cuts at AES block borders, and 5 makes CTR pieces end inside a block. Every
  // combination starts from a new Cipher, so no state carries over from one to the next.
  for (size_t chunk : {size_t(1) << 20, size_t(16), size_t(5)}) {
    EXPECT_EQ(to_hex(run(c.alg, Direction::encrypt, key, key2, iv, pt, chunk)), to_hex(ct)) << chunk;
    EXPECT_EQ(to_hex(run(c.alg, Direction::decrypt, key, key2, iv, ct, chunk)), to_hex(pt)) << chunk;
  }
}

TEST_P(Cipher_vectors, InPlaceGivesTheSameResult) {
  const auto &c = GetParam();
  const Bytes key = hex(c.key), key2 = hex(c.key2), iv = hex(c.iv);
  Bytes buf = hex(c.pt);
  auto e = Cipher::create(c.alg);
  ASSERT_EQ(e->init(Direction::encrypt, key, key2, iv), Status::ok);
  size_t room = buf.size();
  // The same buffer is input and output, so the cipher has to be finished with each input byte
  // before it overwrites it. CBC decryption, which needs the previous ciphertext block, is not
  // covered, as only encryption runs here. No update comes first, which also shows that final
  // alone can take a whole message of several blocks.
  ASSERT_EQ(e->final(buf, buf.data(), &room), Status::ok);
  EXPECT_EQ(to_hex(buf), to_hex(hex(c.ct)));
}

// gtest runs each TEST_P above once per row and ends the test name with the row's index, counted
// from 0. A failure is traced back to kCases by that number, and inserting a row shifts the
// numbers of those after it.
INSTANTIATE_TEST_SUITE_P(Published, Cipher_vectors, ::testing::ValuesIn(kCases));

TEST(Cipher, AesCtsMatchesTheKerberosExamples) {
  const Bytes msg = text(kCtsText);
  const Bytes iv(16, 0);
  for (const auto &c : kCtsCases) {
    Bytes pt(msg.begin(), msg.begin() + long(c.len));
    // Only the 64-byte row is cut differently by the two values: its 32-byte body goes in as one
    // update or as two. The 47- and 48-byte rows have a single body block either way, and shorter
    // ones go straight to final.
    for (size_t chunk : {size_t(64), size_t(16)}) {
      EXPECT_EQ(to_hex(run(Cipher_alg::aes_cts, Direction::encrypt, hex(kCtsKey), {}, iv, pt, chunk)), c.ct)
          << c.len;
      EXPECT_EQ(to_hex(run(Cipher_alg::aes_cts, Direction::decrypt, hex(kCtsKey), {}, iv, hex(c.ct), chunk)),
                to_hex(pt))
          << c.len;
    }
  }
}

TEST(Cipher, AesCtsOfOneBlockIsCbcAndShorterIsRefused) {
  auto c = Cipher::create(Cipher_alg::aes_cts);
  const Bytes key = hex(kCtsKey), iv(16, 0);
  Bytes pt = text("exactly 16 bytes"), out(32);
  ASSERT_EQ(c->init(Direction::encrypt, key, {}, iv), Status::ok);
  size_t room = out.size();
  ASSERT_EQ(c->final(pt, out.data(), &room), Status::ok);
  // Room was offered for 32 bytes, so this proves that final lowers the count to what it wrote.
  // With one block there is no neighbour to swap with or steal from, which is why plain CBC under
  // the same key and IV gives the reference.
  ASSERT_EQ(room, 16u);
  auto cbc = Cipher::create(Cipher_alg::aes_cbc);
  Bytes ref(16);
  ASSERT_EQ(cbc->init(Direction::encrypt, key, {}, iv), Status::ok);
  room = 16;
  ASSERT_EQ(cbc->final(pt, ref.data(), &room), Status::ok);
  EXPECT_EQ(to_hex(Byte_view(out).first(16)), to_hex(ref));

  // The final above ended the message, so the object needs a new init before the short input can
  // be tried. Without it the refusal would be about state, not about length.
  ASSERT_EQ(c->init(Direction::encrypt, key, {}, iv), Status::ok);
  room = out.size();
  EXPECT_EQ(c->final(Bytes(15, 1), out.data(), &room), Status::bad_parameters);
}

// XTS streamed through our own tweak chaining equals the big-number
// library's one-shot data unit, for every length with and without stealing.
TEST(Cipher, AesXtsStreamedEqualsOneShotDataUnit) {
  // A fixed seed makes std::mt19937 yield the same sequence on every run, so a failing length can
  // be reproduced.
  std::mt19937 rng(7);
  // Length of one half of the key. mbedTLS takes XTS keys of 256 or 512 bits in total, so 24-byte
  // halves cannot be compared with it, although cipher_key_length_ok accepts them.
  for (size_t keylen : {16u, 32u}) {
    Bytes key(2 * keylen);
    for (auto &b : key)
      b = uint8_t(rng());
    Bytes iv(16);
    for (auto &b : iv)
      b = uint8_t(rng());
    mbedtls_aes_xts_context x;
    mbedtls_aes_xts_init(&x);
    // mbedTLS wants both halves joined, data key first and tweak key second, and counts the bits
    // of the pair: 256 for AES-128 and 512 for AES-256. Cipher takes the halves as separate
    // arguments, hence the split into k1 and k2 below.
    ASSERT_EQ(mbedtls_aes_xts_setkey_enc(&x, key.data(), unsigned(key.size() * 8)), 0);
    // XTS needs at least one full block, so the lengths start at 16. Up to 32 bytes run() passes
    // everything to final; at 100 bytes it makes five updates of 16 and leaves 20 for final, so
    // the tweak must carry over correctly between calls. The range covers every remainder modulo
    // 16 several times.
    for (size_t n = 16; n <= 100; ++n) {
      Bytes pt(n);
      for (auto &b : pt)
        b = uint8_t(rng());
      Bytes ref(n);
      ASSERT_EQ(mbedtls_aes_crypt_xts(&x, MBEDTLS_AES_ENCRYPT, n, iv.data(), pt.data(), ref.data()), 0);
      Bytes k1(key.begin(), key.begin() + long(keylen)), k2(key.begin() + long(keylen), key.end());
      EXPECT_EQ(to_hex(run(Cipher_alg::aes_xts, Direction::encrypt, k1, k2, iv, pt, 16)), to_hex(ref)) << n;
      EXPECT_EQ(to_hex(run(Cipher_alg::aes_xts, Direction::decrypt, k1, k2, iv, ref, 16)), to_hex(pt)) << n;
    }
    mbedtls_aes_xts_free(&x);
  }
}

TEST(Cipher, CopyOfARunningStateContinuesTheMessage) {
  const Cipher_case *found = nullptr;
  // Takes the first CBC row of three blocks or more, so that the copy still has two blocks to
  // chain after the first has been processed. With the present table that is the 48-byte AES-128
  // row.
  for (const auto &k : kCases)
    if (k.alg == Cipher_alg::aes_cbc && hex(k.pt).size() >= 48) {
      found = &k;
      break;
    }
  ASSERT_TRUE(found);
  const auto &c = *found;
  const Bytes key = hex(c.key), iv = hex(c.iv), pt = hex(c.pt), ct = hex(c.ct);
  ASSERT_GE(pt.size(), 32u);
  auto e = Cipher::create(c.alg);
  ASSERT_EQ(e->init(Direction::encrypt, key, {}, iv), Status::ok);
  Bytes out(pt.size());
  size_t room = 16;
  ASSERT_EQ(e->update(Byte_view(pt).first(16), out.data(), &room), Status::ok);
  // The copy must own its chaining value. At this point that is the first ciphertext block, which
  // the next plaintext block is XORed with.
  auto copy = e->clone();
  room = 16;
  // Encrypting a block of zeros changes the original's chaining value. If the two objects shared
  // it, the copy's second block would come out wrong and the comparison at the end would fail. The
  // output goes to a temporary that lives until the end of the statement, so out stays untouched.
  ASSERT_EQ(e->update(Bytes(16, 0), Bytes(16).data(), &room), Status::ok);  // the original moves on
  room = pt.size() - 16;
  ASSERT_EQ(copy->final(Byte_view(pt).subspan(16), out.data() + 16, &room), Status::ok);
  EXPECT_EQ(to_hex(out), to_hex(ct));
}

TEST(Cipher, RefusesWrongKeyAndIvLengths) {
  struct Bad {
    Cipher_alg alg;
    size_t key, key2, iv;
  };
  // Each row breaks one rule and keeps the others, so a row that is wrongly accepted points at the
  // check concerned. For example, {aes_xts, 16, 32, 16} has two lengths that are each valid for
  // AES but differ from one another, and {des_cbc, 8, 0, 16} has a good key with an IV of two DES
  // blocks.
  const Bad bad[] = {
      {Cipher_alg::aes_cbc, 15, 0, 16}, {Cipher_alg::aes_cbc, 16, 0, 8},   {Cipher_alg::aes_ctr, 16, 0, 0},
      {Cipher_alg::des_ecb, 16, 0, 0},  {Cipher_alg::des3_cbc, 8, 0, 8},   {Cipher_alg::des_cbc, 8, 0, 16},
      {Cipher_alg::sm4_ecb, 32, 0, 0},  {Cipher_alg::aes_xts, 16, 32, 16}, {Cipher_alg::aes_xts, 16, 0, 16},
      {Cipher_alg::aes_cts, 33, 0, 16},
  };
  for (const auto &b : bad) {
    auto c = Cipher::create(b.alg);
    EXPECT_EQ(c->init(Direction::encrypt, Bytes(b.key, 1), Bytes(b.key2, 2), Bytes(b.iv, 0)),
              Status::bad_parameters)
        << int(b.alg);
  }
}

TEST(Cipher, RefusesPartialBlocksShortOutputAndCallsBeforeInit) {
  auto c = Cipher::create(Cipher_alg::aes_ecb);
  Bytes out(64);
  size_t room = out.size();
  // Before init there is no key, and the state is reported even though the input is a whole block
  // and the output has room.
  EXPECT_EQ(c->update(Bytes(16), out.data(), &room), Status::bad_state);
  ASSERT_EQ(c->init(Direction::encrypt, Bytes(16, 1), {}, {}), Status::ok);
  room = out.size();
  EXPECT_EQ(c->update(Bytes(15), out.data(), &room), Status::bad_parameters);
  room = 16;
  // On short_buffer the call writes the size it needs into room, here 32 for a 32-byte input, so a
  // caller can allocate that much and try again.
  EXPECT_EQ(c->update(Bytes(32), out.data(), &room), Status::short_buffer);
  EXPECT_EQ(room, 32u);
  room = out.size();
  // 17 bytes is one block and one byte over, which ECB cannot finish. The refusal must leave the
  // message open, as must the two refused updates before it, because the next final on the same
  // object has to succeed without a new init.
  EXPECT_EQ(c->final(Bytes(17), out.data(), &room), Status::bad_parameters);
  room = out.size();
  EXPECT_EQ(c->final(Bytes(32), out.data(), &room), Status::ok);
  room = out.size();
  EXPECT_EQ(c->final(Bytes(16), out.data(), &room), Status::bad_state);  // final ended the message
}

TEST(Cipher, KeyLengthRules) {
  // The length is that of one XTS half: two joined AES keys would take at least 32 bytes. 3DES
  // accepts 16 and 24 bytes for its two-key and three-key forms.
  EXPECT_TRUE(cipher_key_length_ok(Cipher_alg::aes_xts, 24));
  EXPECT_TRUE(cipher_key_length_ok(Cipher_alg::des3_ecb, 16));
  EXPECT_TRUE(cipher_key_length_ok(Cipher_alg::des3_ecb, 24));
  // A DES key has 56 effective bits but is passed as 8 bytes including parity, so the packed
  // 7-byte form is refused. SM4 has 128-bit keys only, so the 24 bytes that would suit AES are
  // refused as well.
  EXPECT_FALSE(cipher_key_length_ok(Cipher_alg::des_ecb, 7));
  EXPECT_FALSE(cipher_key_length_ok(Cipher_alg::sm4_ctr, 24));
  EXPECT_EQ(cipher_block_length(Cipher_alg::des3_cbc), 8u);
  EXPECT_EQ(cipher_block_length(Cipher_alg::sm4_cbc), 16u);
  EXPECT_TRUE(cipher_needs_two_keys(Cipher_alg::aes_xts));
}

}  // namespace
}  // namespace optee_crypto
