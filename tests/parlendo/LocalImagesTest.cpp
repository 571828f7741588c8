/*
 * Feeds HTML to EmbedLocalImages, which rewrites image references in place to cid: URLs and lists
 * the files to attach as inline parts. Relative paths are resolved against the page's folder, here
 * /news. The tests compare the rewritten page, the listed paths with their content ids, and the
 * warnings.
 */
#include <gtest/gtest.h>

#include "parlendo/LocalImages.h"

namespace
{

TEST(LocalImagesTest, RelativeImagesBecomeInlinePartsAndUrlsStay)
{
    struct Case
    {
        std::string html;
        std::string rewritten;
        std::vector<std::string> paths; // of the inline parts, in order
    };
    // In the second case img/a%20b.gif?v=2 and ./img/a%20b.gif both come to /news/img/a b.gif once
    // the query is dropped and %20 decoded, so they share image1, and x&y.jpg is image2. The
    // quotes around a value, or their absence, are kept.
    const std::vector<Case> cases = {
        {"<img src=\"pic.png\" alt=\"pic.png\">",
         "<img src=\"cid:image1.x@example.org\" alt=\"pic.png\">",
         {"/news/pic.png"}},
        // One part per file however often and however it is named; %20 and &amp; decoded.
        {"<img src='img/a%20b.gif?v=2'>\n<td background=./img/a%20b.gif><img src=\"x&amp;y.jpg\">",
         "<img src='cid:image1.x@example.org'>\n<td background=cid:image1.x@example.org><img "
         "src=\"cid:image2.x@example.org\">",
         {"/news/img/a b.gif", "/news/x&y.jpg"}},
        {"<img src=\"../shared/logo.png\">",
         "<img src=\"cid:image1.x@example.org\">",
         {"/shared/logo.png"}},
        // Absolute URLs of any scheme stay; so do links, which are no part of the page.
        {"<img src=\"https://example.org/a.png\"><img src=\"data:image/png;base64,AA==\">"
         "<img src=\"cid:logo@x\"><img src=\"//cdn.example.org/b.png\"><a href=\"page.html\">x</a>",
         "<img src=\"https://example.org/a.png\"><img src=\"data:image/png;base64,AA==\">"
         "<img src=\"cid:logo@x\"><img src=\"//cdn.example.org/b.png\"><a href=\"page.html\">x</a>",
         {}},
        // Only markup counts: the same text in a comment or a script is left alone.
        {"<!-- <img src=\"a.png\"> --><script>x='<img src=\"a.png\">'</script>",
         "<!-- <img src=\"a.png\"> --><script>x='<img src=\"a.png\">'</script>",
         {}},
    };
    for (const Case& c : cases)
    {
        // The call changes the page it is given, so it works on a copy and the case keeps its
        // source for the messages.
        std::string html = c.html;
        std::vector<LocalImage> images;
        std::vector<std::string> warnings;
        EmbedLocalImages(html, "/news", "x@example.org", "news.html", images, warnings);
        EXPECT_EQ(html, c.rewritten);
        ASSERT_EQ(images.size(), c.paths.size()) << c.html;
        for (std::size_t i = 0; i < images.size(); ++i)
        {
            EXPECT_EQ(images[i].path, c.paths[i]);
            // Numbers count from 1 in the order the files are first met, and the rest of the id is
            // the text passed to the call.
            EXPECT_EQ(images[i].contentId, "image" + std::to_string(i + 1) + ".x@example.org");
        }
        EXPECT_TRUE(warnings.empty());
    }
}

TEST(LocalImagesTest, APathFromTheRootOfASiteIsSaid)
{
    std::string html = "<p>x</p>\n<img src=\"/img/a.png\">";
    std::vector<LocalImage> images;
    std::vector<std::string> warnings;
    EmbedLocalImages(html, "/news", "x@example.org", "news.html", images, warnings);
    EXPECT_EQ(html, "<p>x</p>\n<img src=\"/img/a.png\">");
    EXPECT_TRUE(images.empty());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("news.html, line 2: /img/a.png is a path from the root", 0), 0u);
    // The type comes from the name's extension in any letter case, and an extension not known as
    // an image gives the general binary type.
    EXPECT_EQ(ImageTypeOf("A.JPEG"), "image/jpeg");
    EXPECT_EQ(ImageTypeOf("notes.txt"), "application/octet-stream");
}

} // namespace
