#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

struct KZNewsModel {
    QString title;
};

// A table row for one news item: a picture on the left, the bold title
// beside it, the comment count at the top right, the source line at the
// bottom and a mark at the bottom right. The cell fills only the title; the
// owner fills the rest and chooses the row height. Main thread.
class KZNewsCell : public QWidget {
    Q_OBJECT
public:
    explicit KZNewsCell(QWidget *parent = nullptr);

    void configUI();
    void setNewsModel(const KZNewsModel &model);
    KZNewsModel newsModel() const { return m_newsModel; }
    // The colours of the current theme, whatever the key passed.
    void setUIColorForTheme(const QString &theme = {});
    void setSelected(bool selected);

    QWidget *contentView() const { return m_contentView; }
    QLabel *iconView() const { return m_iconView; }
    QLabel *titleLabel() const { return m_titleLabel; }
    QLabel *sourceLabel() const { return m_sourceLabel; }
    QLabel *commentLabel() const { return m_commentLabel; }
    QLabel *markView() const { return m_markView; }
    QWidget *selectBgView() const { return m_selectBgView; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutSubviews();

    QWidget *m_contentView = nullptr;
    QLabel *m_iconView = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_sourceLabel = nullptr;
    QLabel *m_commentLabel = nullptr;
    QLabel *m_markView = nullptr;
    QWidget *m_selectBgView = nullptr;
    KZNewsModel m_newsModel;
};
