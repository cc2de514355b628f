#include "Fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace
{
enum class Script
{
    latin,
    simplifiedChinese,
    traditionalChinese,
    korean,
    japanese,
};

struct ScriptFonts
{
    Script script;
    const char* language;            // fontconfig language tag
    std::vector<const char*> families;  // preferred families, best first
    const char* sample;              // UTF-8 letters the chosen font must have
};

const std::vector<ScriptFonts>& scriptFonts()
{
    static const std::vector<ScriptFonts> fonts {
        { Script::latin, "en",
          { "Liberation Sans", "Arimo", "Arial", "Helvetica", "DejaVu Sans" },
          "AaZz\xc3\x89\xc3\xa9\xc3\x9f\xc3\xb1\xc3\xa7\xd0\x96\xd0\xb6\xd0\x81\xd1\x91" },  // AaZz É é ß ñ ç Ж ж Ё ё
        { Script::simplifiedChinese, "zh-cn",
          { "Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei", "WenQuanYi Zen Hei", "Droid Sans Fallback" },
          "\xe7\xae\x80\xe4\xbd\x93\xe4\xb8\xad\xe6\x96\x87\xe7\xa1\xae" },  // 简体中文确
        { Script::traditionalChinese, "zh-tw",
          { "Noto Sans CJK TC", "Source Han Sans TC", "WenQuanYi Micro Hei", "WenQuanYi Zen Hei", "Droid Sans Fallback" },
          "\xe7\xb9\x81\xe9\xab\x94\xe4\xb8\xad\xe6\x96\x87\xe9\x97\x9c" },  // 繁體中文關
        { Script::korean, "ko",
          { "Noto Sans CJK KR", "Source Han Sans K", "NanumGothic", "WenQuanYi Micro Hei", "WenQuanYi Zen Hei", "Droid Sans Fallback" },
          "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4\xed\x99\x95" },  // 한국어확
        { Script::japanese, "ja",
          { "Noto Sans CJK JP", "Source Han Sans", "WenQuanYi Micro Hei", "WenQuanYi Zen Hei", "Droid Sans Fallback" },
          "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\x82\xe3\x82\xa2" },  // 日本語あア
    };
    return fonts;
}

// How a face's font units become the toolkit's typeface units, in which the
// font height is 1. Latin fonts fill the height with their line metrics, as
// Arial does. The CJK fonts the language table names have line metrics of
// one em, so a CJK face fills the height with its em box instead; the line
// metrics of the usual Linux CJK fonts are much taller (Noto Sans CJK 1.448 em,
// WenQuanYi Micro Hei 1.17 em) and would shrink their characters by as much.
enum class Scaling
{
    lineMetrics,
    emBox,
};

Scaling scalingFor(Script script)
{
    return script == Script::latin ? Scaling::lineMetrics : Scaling::emBox;
}

const ScriptFonts& fontsFor(Script script)
{
    for (const auto& fonts : scriptFonts())
        if (fonts.script == script)
            return fonts;
    return scriptFonts().front();
}

// The script a font name of the language table stands for; none for other names.
std::optional<Script> scriptForFontName(const juce::String& name)
{
    if (name == "Heiti SC")                    return Script::simplifiedChinese;
    if (name == "Heiti TC")                    return Script::traditionalChinese;
    if (name == "AppleGothic Regular")         return Script::korean;
    if (name == "Hiragino Maru Gothic Pro W4") return Script::japanese;
    if (name == "Arial" || name == "Helvetica Neue" || name == juce::Font::getDefaultSansSerifFontName())
        return Script::latin;
    return std::nullopt;
}

// ---------------------------------------------------------------- FreeType

struct LibraryDeleter { void operator()(FT_Library library) const { FT_Done_FreeType(library); } };
using Library = std::shared_ptr<FT_LibraryRec_>;

struct FaceDeleter { void operator()(FT_Face face) const { FT_Done_Face(face); } };

struct FaceLocation
{
    juce::String file;
    int index = 0;

    bool operator==(const FaceLocation& other) const { return file == other.file && index == other.index; }
};

// One face of an installed font file, read through FreeType in font units.
class FontFace
{
public:
    // A face asked for in bold that has no bold weight of its own draws
    // emboldened outlines.
    static std::unique_ptr<FontFace> open(const Library& library, const FaceLocation& location, Scaling scaling,
                                          bool bold)
    {
        FT_Face face = nullptr;
        if (FT_New_Face(library.get(), location.file.toRawUTF8(), location.index, &face) != 0)
            return nullptr;

        std::unique_ptr<FT_FaceRec_, FaceDeleter> owned(face);
        if (! FT_IS_SCALABLE(face) || FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0)
            return nullptr;

        const bool embolden = bold && ! isBoldWeight(face);
        return std::unique_ptr<FontFace>(new FontFace(library, std::move(owned), location, scaling, embolden));
    }

    const FaceLocation& location() const { return m_location; }
    juce::String family() const { return juce::String::fromUTF8(m_face->family_name != nullptr ? m_face->family_name : ""); }
    juce::String style() const
    {
        return m_embolden ? juce::String("Bold")
                          : juce::String::fromUTF8(m_face->style_name != nullptr ? m_face->style_name : "");
    }

    // Whether the font has a glyph of its own for c; its .notdef glyph does not count.
    bool hasGlyph(juce::juce_wchar c) const { return FT_Get_Char_Index(m_face.get(), static_cast<FT_ULong>(c)) != 0; }

    // The toolkit's typeface units: ascent plus descent is 1.
    float ascent() const { return m_ascent; }

    bool loadGlyph(juce::juce_wchar c, juce::Path& outline, float& advance) const
    {
        const FT_UInt glyph = FT_Get_Char_Index(m_face.get(), static_cast<FT_ULong>(c));
        if (glyph == 0
            || FT_Load_Glyph(m_face.get(), glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING | FT_LOAD_IGNORE_TRANSFORM) != 0
            || m_face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
            return false;

        FT_Pos widening = 0;
        if (m_embolden)
        {
            // As FreeType's own synthetic bold: strokes an em/24 thicker, the
            // advance as much wider. The outline grows to the right and
            // upwards; moving it down by half keeps it centred on its line.
            widening = emboldenStrength();
            FT_Outline_Embolden(&m_face->glyph->outline, widening);
            FT_Outline_Translate(&m_face->glyph->outline, 0, -widening / 2);
        }

        PathBuilder builder { outline, m_scale };
        FT_Outline_Funcs callbacks {};
        callbacks.move_to = &PathBuilder::moveTo;
        callbacks.line_to = &PathBuilder::lineTo;
        callbacks.conic_to = &PathBuilder::conicTo;
        callbacks.cubic_to = &PathBuilder::cubicTo;
        if (FT_Outline_Decompose(&m_face->glyph->outline, &callbacks, &builder) != 0)
            return false;
        if (! outline.isEmpty())
            outline.closeSubPath();

        advance = static_cast<float>(m_face->glyph->metrics.horiAdvance + widening) * m_scale;
        return true;
    }

    // Kerning pairs (c, right) of this face, in typeface units, for the right
    // characters accepted by takesRight.
    template <typename Accept>
    void forEachKerningPair(juce::juce_wchar c, Accept&& takesRight, std::function<void(juce::juce_wchar, float)> add) const
    {
        if (! FT_HAS_KERNING(m_face.get()))
            return;

        const FT_UInt left = FT_Get_Char_Index(m_face.get(), static_cast<FT_ULong>(c));
        FT_UInt right = 0;
        for (FT_ULong code = FT_Get_First_Char(m_face.get(), &right); right != 0;
             code = FT_Get_Next_Char(m_face.get(), code, &right))
        {
            FT_Vector kerning {};
            if (FT_Get_Kerning(m_face.get(), left, right, FT_KERNING_UNSCALED, &kerning) == 0 && kerning.x != 0
                && takesRight(static_cast<juce::juce_wchar>(code)))
                add(static_cast<juce::juce_wchar>(code), static_cast<float>(kerning.x) * m_scale);
        }
    }

private:
    FontFace(Library library, std::unique_ptr<FT_FaceRec_, FaceDeleter> face, FaceLocation location, Scaling scaling,
             bool embolden)
        : m_library(std::move(library)), m_face(std::move(face)), m_location(std::move(location)), m_embolden(embolden)
    {
        // The height the font height stands for, and its part above the
        // baseline, in font units.
        const float em = static_cast<float>(juce::jmax<FT_UShort>(1, m_face->units_per_EM));
        float height = static_cast<float>(m_face->ascender - m_face->descender);
        float ascent = static_cast<float>(m_face->ascender);
        if (scaling == Scaling::emBox)
        {
            // The OS/2 table's typographic ascender and descender frame the em
            // box as the font designer placed it (Noto Sans CJK: 880 and -120
            // of 1000); without them the em sits on the line metrics' split.
            const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(m_face.get(), FT_SFNT_OS2));
            if (os2 != nullptr && os2->version != 0xFFFF && os2->sTypoAscender > 0
                && os2->sTypoAscender - os2->sTypoDescender > 0)
            {
                height = static_cast<float>(os2->sTypoAscender - os2->sTypoDescender);
                ascent = static_cast<float>(os2->sTypoAscender);
            }
            else
            {
                ascent = height > 0.0f ? em * ascent / height : em * 0.88f;
                height = em;
            }
        }
        if (height <= 0.0f)
            height = em;
        m_scale = 1.0f / height;
        m_ascent = ascent * m_scale;
    }

    static bool isBoldWeight(FT_Face face)
    {
        if ((face->style_flags & FT_STYLE_FLAG_BOLD) != 0)
            return true;
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        return os2 != nullptr && os2->version != 0xFFFF && os2->usWeightClass >= 600;
    }

    FT_Pos emboldenStrength() const { return juce::jmax<FT_Pos>(1, m_face->units_per_EM / 24); }

    // Font units have y upwards; the toolkit's paths have it downwards.
    struct PathBuilder
    {
        juce::Path& path;
        float scale;

        juce::Point<float> point(const FT_Vector* v) const
        {
            return { static_cast<float>(v->x) * scale, -static_cast<float>(v->y) * scale };
        }

        static int moveTo(const FT_Vector* to, void* user)
        {
            auto& self = *static_cast<PathBuilder*>(user);
            if (! self.path.isEmpty())
                self.path.closeSubPath();
            self.path.startNewSubPath(self.point(to));
            return 0;
        }

        static int lineTo(const FT_Vector* to, void* user)
        {
            auto& self = *static_cast<PathBuilder*>(user);
            self.path.lineTo(self.point(to));
            return 0;
        }

        static int conicTo(const FT_Vector* control, const FT_Vector* to, void* user)
        {
            auto& self = *static_cast<PathBuilder*>(user);
            self.path.quadraticTo(self.point(control), self.point(to));
            return 0;
        }

        static int cubicTo(const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to, void* user)
        {
            auto& self = *static_cast<PathBuilder*>(user);
            self.path.cubicTo(self.point(control1), self.point(control2), self.point(to));
            return 0;
        }
    };

    Library m_library;  // outlives the face
    std::unique_ptr<FT_FaceRec_, FaceDeleter> m_face;
    FaceLocation m_location;
    bool m_embolden = false;
    float m_scale = 1.0f;
    float m_ascent = 0.8f;
};

// A typeface drawn from a list of faces: each character comes from the first
// face that has a glyph for it, the first face giving the metrics.
class ChainTypeface : public juce::CustomTypeface
{
public:
    explicit ChainTypeface(std::vector<std::unique_ptr<FontFace>> faces)
        : m_faces(std::move(faces))
    {
        const FontFace& primary = *m_faces.front();
        setCharacteristics(primary.family(), primary.style(), primary.ascent(), L' ');
    }

protected:
    bool loadGlyphIfPossible(juce::juce_wchar c) override
    {
        for (std::size_t i = 0; i < m_faces.size(); ++i)
        {
            const FontFace& face = *m_faces[i];
            juce::Path outline;
            float advance = 0.0f;
            if (! face.hasGlyph(c) || ! face.loadGlyph(c, outline, advance))
                continue;

            addGlyph(c, outline, advance);
            face.forEachKerningPair(
                c, [this, i](juce::juce_wchar right) { return drawingFace(right) == i; },
                [this, c](juce::juce_wchar right, float amount) { addKerningPair(c, right, amount); });
            return true;
        }
        return false;
    }

private:
    std::size_t drawingFace(juce::juce_wchar c) const
    {
        for (std::size_t i = 0; i < m_faces.size(); ++i)
            if (m_faces[i]->hasGlyph(c))
                return i;
        return m_faces.size();
    }

    std::vector<std::unique_ptr<FontFace>> m_faces;
};

// ---------------------------------------------------------------- fontconfig

struct ConfigDeleter { void operator()(FcConfig* config) const { FcConfigDestroy(config); } };
struct PatternDeleter { void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); } };
struct FontSetDeleter { void operator()(FcFontSet* set) const { FcFontSetDestroy(set); } };

// Installed faces in fontconfig's order of preference for a script and style.
std::vector<FaceLocation> candidateFaces(FcConfig* config, const ScriptFonts& fonts, bool bold, bool italic)
{
    std::vector<FaceLocation> result;
    std::unique_ptr<FcPattern, PatternDeleter> pattern(FcPatternCreate());
    if (config == nullptr || pattern == nullptr)
        return result;

    for (const char* family : fonts.families)
        FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>(fonts.language));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());

    FcResult sortResult = FcResultNoMatch;
    std::unique_ptr<FcFontSet, FontSetDeleter> sorted(FcFontSort(config, pattern.get(), FcFalse, nullptr, &sortResult));
    if (sorted == nullptr)
        return result;

    for (int i = 0; i < sorted->nfont; ++i)
    {
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) != FcResultMatch || file == nullptr)
            continue;
        FcPatternGetInteger(sorted->fonts[i], FC_INDEX, 0, &index);
        result.push_back({ juce::String::fromUTF8(reinterpret_cast<const char*>(file)), index });
    }
    return result;
}

bool coversSample(const FontFace& face, const char* sample)
{
    const auto text = juce::String::fromUTF8(sample);
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (! face.hasGlyph(p.getAndAdvance()))
            return false;
    return true;
}

// Finds, once per script and style, the installed faces and builds typefaces
// from them. Lives until the toolkit shuts down.
class TypefaceResolver : private juce::DeletedAtShutdown
{
public:
    TypefaceResolver()
        : m_config(FcInitLoadConfigAndFonts())
    {
        FT_Library library = nullptr;
        if (FT_Init_FreeType(&library) == 0)
            m_library = Library(library, LibraryDeleter {});
    }

    ~TypefaceResolver() override { clearSingletonInstance(); }

    juce::Typeface::Ptr typefaceFor(Script script, bool bold, bool italic)
    {
        const juce::ScopedLock lock(m_lock);
        const auto key = std::make_tuple(script, bold, italic);
        if (const auto known = m_typefaces.find(key); known != m_typefaces.end())
            return known->second;

        juce::Typeface::Ptr typeface;
        auto faces = chainFor(script, bold, italic);
        if (! faces.empty())
            typeface = new ChainTypeface(std::move(faces));
        m_typefaces[key] = typeface;
        return typeface;
    }

    JUCE_DECLARE_SINGLETON(TypefaceResolver, false)

private:
    // The script's own face first, then the other scripts' faces for
    // characters it lacks.
    std::vector<std::unique_ptr<FontFace>> chainFor(Script script, bool bold, bool italic)
    {
        std::vector<std::unique_ptr<FontFace>> chain;
        if (m_library == nullptr)
            return chain;

        std::vector<Script> order { script, Script::latin, Script::simplifiedChinese,
                                    Script::traditionalChinese, Script::japanese, Script::korean };
        for (const Script next : order)
        {
            auto face = findFace(fontsFor(next), bold, italic);
            if (face == nullptr)
            {
                if (chain.empty())
                    return chain;  // without its own script's face a chain is no use
                continue;
            }

            const bool alreadyThere = std::any_of(chain.begin(), chain.end(),
                [&face](const auto& existing) { return existing->location() == face->location(); });
            if (! alreadyThere)
                chain.push_back(std::move(face));
        }
        return chain;
    }

    std::unique_ptr<FontFace> findFace(const ScriptFonts& fonts, bool bold, bool italic)
    {
        for (const auto& location : candidateFaces(m_config.get(), fonts, bold, italic))
            if (auto face = FontFace::open(m_library, location, scalingFor(fonts.script), bold);
                face != nullptr && coversSample(*face, fonts.sample))
                return face;
        return nullptr;
    }

    juce::CriticalSection m_lock;
    std::unique_ptr<FcConfig, ConfigDeleter> m_config;
    Library m_library;
    std::map<std::tuple<Script, bool, bool>, juce::Typeface::Ptr> m_typefaces;
};

JUCE_IMPLEMENT_SINGLETON(TypefaceResolver)
}

juce::Typeface::Ptr resolveTypeface(const juce::Font& font)
{
    const juce::String name = font.getTypefaceName();
    auto script = scriptForFontName(name);

    // Installed families and the toolkit's serif and monospaced names are the
    // toolkit's to find; any other unknown name is a font this system lacks.
    if (! script)
    {
        const bool toolkitName = name.startsWithChar('<') || juce::Font::findAllTypefaceNames().contains(name);
        if (toolkitName)
            return juce::Font::getDefaultTypefaceForFont(font);
        script = Script::latin;
    }

    if (auto typeface = TypefaceResolver::getInstance()->typefaceFor(*script, font.isBold(), font.isItalic()))
        return typeface;
    return juce::Font::getDefaultTypefaceForFont(font);
}

FontLookAndFeel::FontLookAndFeel()
{
    juce::Typeface::clearTypefaceCache();
}

FontLookAndFeel::~FontLookAndFeel()
{
    juce::Typeface::clearTypefaceCache();
}

juce::Typeface::Ptr FontLookAndFeel::getTypefaceForFont(const juce::Font& font)
{
    return resolveTypeface(font);
}
