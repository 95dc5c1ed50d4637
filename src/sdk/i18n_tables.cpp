// The built-in translation tables. Only "FAILED", "OK" and "Could not read from
// input: " reach this program's output; the other ids are the host's texts for
// facilities this plug-in does not contain, kept so every table carries the same
// twenty ids as the host's own. "Could not read from input: " stays English in
// every table, as the host prints it.
#include <array>
#include <string_view>

#include "sdk/i18n.h"

namespace sdk {
namespace {

using Texts = std::array<std::string_view, 20>;

// These texts are the lookup keys and, paired with themselves, the en_US table. T compares ids
// exactly, so a caller whose text differs by one character gets its own text back untranslated.
// The position in this list ties the tables together: entry i of each language must translate
// entry i here.
constexpr Texts kIds = {
    "FAILED",
    "OK",
    "Could not read from input: ",
    "REQUEST: [{{.Time}}]",
    "RESPONSE: [{{.Time}}] Elapsed: {{.Elapsed}}ms",
    "[PRIVATE DATA HIDDEN]",
    "Could not write the trace file {{.Path}}: {{.Error}}",
    "Could not create the log file {{.Path}}: {{.Error}}",
    "Your session has expired. Log in again.",
    "Could not refresh the access token: {{.Error}}",
    "Could not save the plug-in configuration: {{.Error}}",
    "Could not read the plug-in configuration: {{.Error}}",
    "Enter a number.",
    "Enter a number between {{.Min}} and {{.Max}}.",
    "Enter 'y' or 'n'.",
    "yes",
    "no",
    "Choose one of the listed options.",
    "A value is required.",
    "Select an option from 1 to {{.Count}}.",
};

// The array type rejects a 21st text but not a missing one: the last places would be empty views,
// and T would return an empty text instead of falling back to the id. A text dropped from the
// middle also shifts those after it onto the wrong ids.
constexpr Texts kGerman = {
    "FEHLGESCHLAGEN",
    "OK",
    "Could not read from input: ",
    "ANFORDERUNG: [{{.Time}}]",
    "ANTWORT: [{{.Time}}] Dauer: {{.Elapsed}} ms",
    "[PRIVATE DATEN AUSGEBLENDET]",
    "Die Trace-Datei {{.Path}} konnte nicht geschrieben werden: {{.Error}}",
    "Die Protokolldatei {{.Path}} konnte nicht erstellt werden: {{.Error}}",
    "Ihre Sitzung ist abgelaufen. Melden Sie sich erneut an.",
    "Das Zugriffstoken konnte nicht erneuert werden: {{.Error}}",
    "Die Plug-in-Konfiguration konnte nicht gespeichert werden: {{.Error}}",
    "Die Plug-in-Konfiguration konnte nicht gelesen werden: {{.Error}}",
    "Geben Sie eine Zahl ein.",
    "Geben Sie eine Zahl zwischen {{.Min}} und {{.Max}} ein.",
    "Geben Sie 'j' oder 'n' ein.",
    "ja",
    "nein",
    "Wählen Sie eine der aufgeführten Optionen aus.",
    "Ein Wert ist erforderlich.",
    "Wählen Sie eine Option von 1 bis {{.Count}} aus.",
};

// Entry 14 names the letters 's' and 'n', the initials of entries 15 and 16 ("sí", "no"), so the
// three belong together when one is changed. Other Spanish locales end here too: "es_MX" matches
// nothing as a whole, is cut to "es", and that is a prefix of "es-es".
constexpr Texts kSpanish = {
    "ERROR",
    "Correcto",
    "Could not read from input: ",
    "SOLICITUD: [{{.Time}}]",
    "RESPUESTA: [{{.Time}}] Tiempo: {{.Elapsed}} ms",
    "[DATOS PRIVADOS OCULTOS]",
    "No se ha podido escribir el archivo de rastreo {{.Path}}: {{.Error}}",
    "No se ha podido crear el archivo de registro {{.Path}}: {{.Error}}",
    "La sesión ha caducado. Vuelva a iniciar sesión.",
    "No se ha podido renovar la señal de acceso: {{.Error}}",
    "No se ha podido guardar la configuración del plug-in: {{.Error}}",
    "No se ha podido leer la configuración del plug-in: {{.Error}}",
    "Especifique un número.",
    "Especifique un número entre {{.Min}} y {{.Max}}.",
    "Especifique 's' o 'n'.",
    "sí",
    "no",
    "Elija una de las opciones de la lista.",
    "Se necesita un valor.",
    "Seleccione una opción de 1 a {{.Count}}.",
};

// The space before a colon is French typography and part of the text. Placeholder names are not
// translated: T looks for the literal mark, such as "{{.Path}}", and a renamed one would stay
// visible in the output.
constexpr Texts kFrench = {
    "ECHEC",
    "OK",
    "Could not read from input: ",
    "DEMANDE : [{{.Time}}]",
    "REPONSE : [{{.Time}}] Durée : {{.Elapsed}} ms",
    "[DONNEES PRIVEES MASQUEES]",
    "Impossible d'écrire le fichier de trace {{.Path}} : {{.Error}}",
    "Impossible de créer le fichier journal {{.Path}} : {{.Error}}",
    "Votre session a expiré. Reconnectez-vous.",
    "Impossible de renouveler le jeton d'accès : {{.Error}}",
    "Impossible d'enregistrer la configuration du plug-in : {{.Error}}",
    "Impossible de lire la configuration du plug-in : {{.Error}}",
    "Entrez un nombre.",
    "Entrez un nombre compris entre {{.Min}} et {{.Max}}.",
    "Entrez 'o' ou 'n'.",
    "oui",
    "non",
    "Choisissez l'une des options de la liste.",
    "Une valeur est requise.",
    "Sélectionnez une option de 1 à {{.Count}}.",
};

// An apostrophe needs no escape inside these literals, as in "un'opzione". With Min = 1 and Max =
// 5, entry 13 comes out as "Immettere un numero compreso tra 1 e 5."
constexpr Texts kItalian = {
    "NON RIUSCITO",
    "OK",
    "Could not read from input: ",
    "RICHIESTA: [{{.Time}}]",
    "RISPOSTA: [{{.Time}}] Durata: {{.Elapsed}} ms",
    "[DATI PRIVATI NASCOSTI]",
    "Impossibile scrivere il file di traccia {{.Path}}: {{.Error}}",
    "Impossibile creare il file di log {{.Path}}: {{.Error}}",
    "La sessione è scaduta. Accedere di nuovo.",
    "Impossibile rinnovare il token di accesso: {{.Error}}",
    "Impossibile salvare la configurazione del plug-in: {{.Error}}",
    "Impossibile leggere la configurazione del plug-in: {{.Error}}",
    "Immettere un numero.",
    "Immettere un numero compreso tra {{.Min}} e {{.Max}}.",
    "Immettere 's' o 'n'.",
    "sì",
    "no",
    "Scegliere una delle opzioni elencate.",
    "È necessario un valore.",
    "Selezionare un'opzione da 1 a {{.Count}}.",
};

// Placeholders are found by name, not by position, so a translation may move them to suit its word
// order: entry 13 opens with {{.Min}}, where the English text has it near the end.
constexpr Texts kJapanese = {
    "失敗",
    "OK",
    "Could not read from input: ",
    "要求: [{{.Time}}]",
    "応答: [{{.Time}}] 経過時間: {{.Elapsed}} ms",
    "[非公開データは表示されません]",
    "トレース・ファイル {{.Path}} に書き込めませんでした: {{.Error}}",
    "ログ・ファイル {{.Path}} を作成できませんでした: {{.Error}}",
    "セッションの有効期限が切れました。再度ログインしてください。",
    "アクセス・トークンを更新できませんでした: {{.Error}}",
    "プラグイン構成を保存できませんでした: {{.Error}}",
    "プラグイン構成を読み取れませんでした: {{.Error}}",
    "数値を入力してください。",
    "{{.Min}} から {{.Max}} までの数値を入力してください。",
    "'y' または 'n' を入力してください。",
    "はい",
    "いいえ",
    "リストされたオプションのいずれかを選択してください。",
    "値が必要です。",
    "1 から {{.Count}} までのオプションを選択してください。",
};

// Particles follow a placeholder without a space, as in "{{.Path}}에"; the mark ends at its braces,
// so the value lands directly before the particle. "을(를)" gives both forms because the right one
// depends on how the inserted path ends.
constexpr Texts kKorean = {
    "실패",
    "확인",
    "Could not read from input: ",
    "요청: [{{.Time}}]",
    "응답: [{{.Time}}] 경과 시간: {{.Elapsed}}ms",
    "[개인 데이터 숨김]",
    "추적 파일 {{.Path}}에 쓸 수 없습니다: {{.Error}}",
    "로그 파일 {{.Path}}을(를) 작성할 수 없습니다: {{.Error}}",
    "세션이 만료되었습니다. 다시 로그인하십시오.",
    "액세스 토큰을 새로 고칠 수 없습니다: {{.Error}}",
    "플러그인 구성을 저장할 수 없습니다: {{.Error}}",
    "플러그인 구성을 읽을 수 없습니다: {{.Error}}",
    "숫자를 입력하십시오.",
    "{{.Min}}에서 {{.Max}} 사이의 숫자를 입력하십시오.",
    "'y' 또는 'n'을 입력하십시오.",
    "예",
    "아니오",
    "나열된 옵션 중 하나를 선택하십시오.",
    "값이 필요합니다.",
    "1에서 {{.Count}}까지의 옵션을 선택하십시오.",
};

// Serves European Portuguese as well: "pt_PT" becomes "pt-pt", finds no table, and is cut to "pt",
// which matches "pt-br".
constexpr Texts kPortuguese = {
    "COM FALHA",
    "OK",
    "Could not read from input: ",
    "SOLICITAÇÃO: [{{.Time}}]",
    "RESPOSTA: [{{.Time}}] Decorrido: {{.Elapsed}} ms",
    "[DADOS PRIVADOS OCULTOS]",
    "Não foi possível gravar o arquivo de rastreio {{.Path}}: {{.Error}}",
    "Não foi possível criar o arquivo de log {{.Path}}: {{.Error}}",
    "Sua sessão expirou. Efetue login novamente.",
    "Não foi possível renovar o token de acesso: {{.Error}}",
    "Não foi possível salvar a configuração do plug-in: {{.Error}}",
    "Não foi possível ler a configuração do plug-in: {{.Error}}",
    "Insira um número.",
    "Insira um número entre {{.Min}} e {{.Max}}.",
    "Insira 's' ou 'n'.",
    "sim",
    "não",
    "Escolha uma das opções listadas.",
    "Um valor é necessário.",
    "Selecione uma opção de 1 a {{.Count}}.",
};

// Punctuation is full-width, but the placeholder braces and dots must stay ASCII or T will not
// find them. The curly quotes in entry 14 are ordinary characters here, whereas straight double
// quotes would end the literal.
constexpr Texts kSimplifiedChinese = {
    "失败",
    "确定",
    "Could not read from input: ",
    "请求：[{{.Time}}]",
    "响应：[{{.Time}}] 耗时：{{.Elapsed}} 毫秒",
    "[专用数据已隐藏]",
    "无法写入跟踪文件 {{.Path}}：{{.Error}}",
    "无法创建日志文件 {{.Path}}：{{.Error}}",
    "会话已过期。请重新登录。",
    "无法刷新访问令牌：{{.Error}}",
    "无法保存插件配置：{{.Error}}",
    "无法读取插件配置：{{.Error}}",
    "请输入数字。",
    "请输入 {{.Min}} 到 {{.Max}} 之间的数字。",
    "请输入“y”或“n”。",
    "是",
    "否",
    "请选择列出的其中一个选项。",
    "值是必需的。",
    "请选择 1 到 {{.Count}} 之间的选项。",
};

// Reached from "zh_TW" and "zh_HK", which ChooseLocale maps to "zh-hant". A region it does not
// map, such as "zh_MO", is cut to "zh" and gets the Simplified table, which stands earlier in the
// list.
constexpr Texts kTraditionalChinese = {
    "失敗",
    "確定",
    "Could not read from input: ",
    "要求：[{{.Time}}]",
    "回應：[{{.Time}}] 經歷時間：{{.Elapsed}} 毫秒",
    "[專用資料已隱藏]",
    "無法寫入追蹤檔 {{.Path}}：{{.Error}}",
    "無法建立日誌檔 {{.Path}}：{{.Error}}",
    "階段作業已過期。請重新登入。",
    "無法重新整理存取記號：{{.Error}}",
    "無法儲存外掛程式配置：{{.Error}}",
    "無法讀取外掛程式配置：{{.Error}}",
    "請輸入數字。",
    "請輸入 {{.Min}} 到 {{.Max}} 之間的數字。",
    "請輸入 'y' 或 'n'。",
    "是",
    "否",
    "請選擇所列出的其中一個選項。",
    "值是必要的。",
    "請選擇 1 到 {{.Count}} 之間的選項。",
};

// Pairs each id with the text at the same index. The entries hold views, not copies, which is
// sound because the texts are string literals and last as long as the program.
TranslationTable makeTable(std::string_view locale, const Texts& texts) {
    TranslationTable table{locale, {}};
    // Both arrays have the type Texts, so an index valid for kIds is valid for `texts`.
    for (std::size_t i = 0; i < kIds.size(); ++i) table.entries.push_back({kIds[i], texts[i]});
    return table;
}

}  // namespace

// The order of the list matters: ChooseLocale takes the first table whose name starts with the
// candidate, and tableNamed falls back to the front one. en_US must stay in the list, since T asks
// for it by name before any table is installed and would otherwise get German.
const std::vector<TranslationTable>& TranslationTables() {
    // Built on the first call and kept until the program ends. InstallTranslations stores a
    // pointer to one of these elements, so the vector must not be changed or rebuilt afterwards.
    static const std::vector<TranslationTable> tables = {
        makeTable("de_DE", kGerman),
        makeTable("en_US", kIds),
        makeTable("es_ES", kSpanish),
        makeTable("fr_FR", kFrench),
        makeTable("it_IT", kItalian),
        makeTable("ja_JP", kJapanese),
        makeTable("ko_KR", kKorean),
        makeTable("pt_BR", kPortuguese),
        makeTable("zh_Hans", kSimplifiedChinese),
        makeTable("zh_Hant", kTraditionalChinese),
    };
    return tables;
}

}  // namespace sdk
